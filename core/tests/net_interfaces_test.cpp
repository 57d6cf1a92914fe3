// Network interfaces on fake /proc and /sys trees: only working hardware, rates from the
// previous sample, counters that went back, link speed and driver name.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "net/interfaces.hpp"

using namespace mardelion;
using mardelion::testing::FixtureTree;

namespace {

// Builds a sysfs where each sys/class/net entry links to a directory under sys/devices holding
// operstate and speed. An optional device link points to a PCI directory whose driver link ends in
// the driver name.
struct FakeNet {
  FakeNet() {
    roots.proc = tree.path("proc");
    roots.sys = tree.path("sys");
    interface("eth0", "up", "1000", true, "e1000e");
    interface("wlan0", "down", "", true, "iwlwifi");
    interface("br0", "up", "", false, "");   // a bridge: no device behind it
    interface("eth1", "up", "-1", true, "");  // speed unknown, no driver bound
  }
  void interface(const std::string& name, const char* state, const char* speed, bool device, const char* driver) {
    const std::string dir = "sys/devices/" + name;
    tree.write(dir + "/operstate", std::string(state) + "\n");
    // No speed file is written for an empty speed.
    if (*speed) tree.write(dir + "/speed", std::string(speed) + "\n");
    if (device) {
      tree.mkdir("sys/devices/pci/" + name);
      tree.symlink(dir + "/device", tree.path("sys/devices/pci/" + name).string());
      if (*driver) tree.symlink("sys/devices/pci/" + name + "/driver", std::string("../../../bus/pci/drivers/") + driver);
    }
    tree.symlink("sys/class/net/" + name, tree.path(dir).string());
  }
  // Writes proc/net/dev with its two header lines; only eth0's received and sent bytes vary.
  void counters(uint64_t eth0_rx, uint64_t eth0_tx) {
    tree.write("proc/net/dev", fmt::format(
                                   "Inter-|   Receive                            |  Transmit\n"
                                   " face |bytes    packets errs drop fifo frame compressed multicast|bytes packets\n"
                                   "    lo:    3267      29    0    0    0     0          0         0     3267 29 0 0 0 0 0 0\n"
                                   "  eth0: {} 10 0 0 0 0 0 0 {} 10 0 0 0 0 0 0\n"
                                   " wlan0: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n"
                                   "   br0: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n"
                                   "  eth1: 7 1 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n",
                                   eth0_rx, eth0_tx));
  }
  FixtureTree tree;
  platform::SystemRoots roots;
  // Holds the counters from the previous sample, keyed by interface name; sample_interfaces reads
  // and updates it.
  NetPrevious previous;
};

}  // namespace

// Only eth0 and eth1 remain: wlan0 is down, br0 has no device link, and lo has no sys/class/net
// entry here. A speed of 1000 Mb/s gives 1e9 bps, and -1 gives 0.
TEST(NetInterfaces, OnlyWorkingHardwareWithRatesFromTheLastSample) {
  FakeNet net;
  net.counters(1000, 500);
  auto list = sample_interfaces(net.previous, net.roots, 1.0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "eth0");
  EXPECT_EQ(list[0].description, "e1000e");
  EXPECT_EQ(list[0].link_bps, 1'000'000'000u);
  EXPECT_EQ(list[0].receive, 0.0) << "first sight";
  EXPECT_EQ(list[1].name, "eth1");
  EXPECT_EQ(list[1].link_bps, 0u);
  EXPECT_TRUE(list[1].description.empty());

  // (5000 - 1000) / 2 s is 2000 bytes per second, and (2500 - 500) / 2 s is 1000.
  net.counters(5000, 2500);
  list = sample_interfaces(net.previous, net.roots, 2.0);
  EXPECT_DOUBLE_EQ(list[0].receive, 2000.0);
  EXPECT_DOUBLE_EQ(list[0].send, 1000.0);

  // Received 10 is below the stored 5000, so receive is 0. Sent grows by 1000 over a dt raised to
  // 1 ms.
  net.counters(10, 3500);  // the receive counter went back (driver reset)
  list = sample_interfaces(net.previous, net.roots, 0.0001);
  EXPECT_EQ(list[0].receive, 0.0);
  EXPECT_DOUBLE_EQ(list[0].send, 1000.0 / 0.001) << "a tiny dt divides by 1 ms";
}

// A missing proc/net/dev gives an empty list and leaves eth0's stored count at 1000.
TEST(NetInterfaces, UnreadableCountersGiveNothingAndKeepThePrevious) {
  FakeNet net;
  net.counters(1000, 500);
  sample_interfaces(net.previous, net.roots, 1.0);
  net.tree.remove("proc/net/dev");
  EXPECT_TRUE(sample_interfaces(net.previous, net.roots, 1.0).empty());
  EXPECT_EQ(net.previous.at("eth0").received, 1000u);
}
