// The socket table on a fake /proc: owners found through the fd links, ports in host order,
// TCP before UDP, IPv4 and IPv6 together, and sockets opened since the owners were listed.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "net/socket_table.hpp"

using namespace mardelion;
using mardelion::testing::FixtureTree;

namespace {

// Column header of /proc/net/tcp, also put at the top of the udp files; no row comes of it, since
// the first test gets exactly its two good rows.
constexpr const char* tcp_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One IPv4 row: slot, local address:port in hex, a fixed remote end, a two-digit hex state, uid
// 1000 and the inode that the fd links name; for example port 01BB is read as 443.
std::string row4(int sl, const char* local, const char* state, uint64_t inode) {
  return fmt::format("{:4}: {} 0100007F:A2C4 {} 00000000:00000000 00:00000000 00000000  1000        0 {} 1 "
                     "0000000000000000 20 4 30 10 -1\n",
                     sl, local, state, inode);
}

std::string row6(int sl, const char* local, const char* state, uint64_t inode) {
  return fmt::format("{:4}: {} 00000000000000000000000000000000:0000 {} 00000000:00000000 00:00000000 00000000  "
                     "1000        0 {} 1 0000000000000000 20 4 30 10 -1\n",
                     sl, local, state, inode);
}

std::string stat_line(uint32_t pid) {
  return fmt::format("{} (srv) S 1 {} {} 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 100 1000 10 999 4096 8192 0\n", pid, pid,
                     pid);
}

// Fake proc and sys roots in a FixtureTree: process() adds owners, each test writes the proc/net
// files itself, and table() samples the processes before building the socket table.
struct FakeNet {
  FakeNet() {
    roots.proc = tree.path("proc");
    roots.sys = tree.path("sys");
    tree.write("proc/stat", "cpu  1 0 1 100 0 0 0 0 0 0\ncpu0 1 0 1 100 0 0 0 0 0 0\n");
  }
  void process(uint32_t pid, std::initializer_list<uint64_t> sockets) {
    tree.write(fmt::format("proc/{}/stat", pid), stat_line(pid));
    tree.mkdir(fmt::format("proc/{}/fd", pid));
    // Socket links start at fd 3: {1, 2} gives fd/3 -> socket:[1] and fd/4 -> socket:[2]; an empty
    // list leaves an empty fd folder.
    int fd = 3;
    for (uint64_t inode : sockets) tree.symlink(fmt::format("proc/{}/fd/{}", pid, fd++), fmt::format("socket:[{}]", inode));
  }
  SocketTable table() {
    // Processes are sampled first so socket_table sees them as they are now; sampler and state
    // live on between calls, which the rescan and fork tests rely on.
    sample_processes(sampler, roots, 1.0, 1);
    return socket_table(state, roots, sampler);
  }
  FixtureTree tree;
  platform::SystemRoots roots;
  ProcessSampler sampler;
  SocketTableState state;
};

}  // namespace

// Of the five rows after the header only the first two are kept: ZZZZ is no hex port, 01007F is
// too short an address, and the last row stops after its local address.
TEST(SocketRows, ParsesIpv4AndIpv6RowsAndSkipsMalformedOnes) {
  std::vector<SocketRow> rows;
  parse_socket_rows(std::string(tcp_header) + row4(0, "0100007F:01BB", "0A", 11) +
                        row6(1, "00000000000000000000000001000000:1F90", "01", 12) +
                        "   2: 0100007F:ZZZZ 00000000:0000 0A 0:0 0:0 0 0 0 13\n"  // bad port
                        "   3: 01007F:0050 00000000:0000 0A 0:0 0:0 0 0 0 14\n"    // bad address
                        "   4: 0100007F:0050\n",                                   // cut short
                    rows);
  ASSERT_EQ(rows.size(), 2u);
  // Worked: 01BB read as hex is 443; read byte-swapped it would be 0xBB01, 47873.
  EXPECT_EQ(rows[0].local_port, 443) << "host order, not byte-swapped";
  EXPECT_EQ(rows[0].state, 0x0A);
  EXPECT_EQ(rows[0].inode, 11u);
  EXPECT_EQ(rows[1].local_port, 8080);
  EXPECT_EQ(rows[1].state, 0x01);
  EXPECT_EQ(rows[1].inode, 12u);
}

TEST(SocketTable, PortsAndConnectionsPerProcess) {
  FakeNet net;
  net.process(100, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  net.process(200, {20});
  net.tree.write("proc/net/tcp", std::string(tcp_header) + row4(0, "00000000:0050", "0A", 1) +  // listen 80
                                     row4(1, "0100007F:1F90", "0A", 2) +                     // listen 8080
                                     row4(2, "0100007F:D431", "01", 3) +                     // established
                                     row4(3, "0100007F:D432", "01", 4) +                     //
                                     row4(4, "0100007F:D433", "01", 5) +                     //
                                     row4(5, "0100007F:D434", "06", 0) +   // time-wait: no owner
                                     row4(6, "0100007F:D435", "08", 20));  // close-wait, other process
  net.tree.write("proc/net/tcp6", std::string(tcp_header) +
                                      row6(0, "00000000000000000000000000000000:0050", "0A", 6) +  // 80 again
                                      row6(1, "00000000000000000000000001000000:D436", "01", 7) +
                                      row6(2, "00000000000000000000000001000000:D437", "01", 8));
  net.tree.write("proc/net/udp", std::string(tcp_header) + row4(0, "00000000:14E9", "07", 9) +  // 5353
                                     row4(1, "00000000:0035", "07", 999));  // owner unknown
  net.tree.write("proc/net/udp6", std::string(tcp_header));

  const SocketTable table = net.table();
  ASSERT_TRUE(table.count(100));
  // Port 0x0050 on IPv4 and IPv6 both give 80, listed once; the TCP listens (state 0A) come before
  // the UDP port 0x14E9, 5353 (state 07). The rows for inode 999 and inode 0 match no fd link and
  // add to no process.
  EXPECT_EQ(table.at(100).listening_ports, (std::vector<uint16_t>{80, 8080, 5353}));
  // State 01 rows: inodes 3, 4, 5 from tcp and 7, 8 from tcp6, 5 in all.
  EXPECT_EQ(table.at(100).established, 5u);
  ASSERT_TRUE(table.count(200)) << "a closing connection still creates its owner's entry";
  EXPECT_TRUE(table.at(200).listening_ports.empty());
  EXPECT_EQ(table.at(200).established, 0u);
  EXPECT_EQ(table.size(), 2u);
}

TEST(SocketTable, FindsSocketsOpenedWhileTheFileCountStayed) {
  FakeNet net;
  net.process(100, {1});
  net.tree.write("proc/net/tcp", std::string(tcp_header) + row4(0, "00000000:0050", "0A", 1));
  EXPECT_EQ(net.table().at(100).listening_ports, std::vector<uint16_t>{80});

  // Socket 1 closed and socket 2 opened in its place: same number of open files.
  net.tree.remove("proc/100/fd/3");
  net.tree.symlink("proc/100/fd/3", "socket:[2]");
  net.tree.write("proc/net/tcp", std::string(tcp_header) + row4(0, "00000000:0051", "0A", 2));
  // Process 100 has as many open files as before, yet this call finds socket 2 and its port
  // 0x0051, 81.
  const SocketTable table = net.table();
  ASSERT_TRUE(table.count(100));
  EXPECT_EQ(table.at(100).listening_ports, std::vector<uint16_t>{81});

  // Such searches through every process are spaced out: the next swap shows a few ticks later.
  net.tree.remove("proc/100/fd/3");
  net.tree.symlink("proc/100/fd/3", "socket:[3]");
  net.tree.write("proc/net/tcp", std::string(tcp_header) + row4(0, "00000000:0052", "0A", 3));
  // Just after that search, inode 3 is tied to no process, so its row has no owner and 100 gets no
  // entry at all.
  EXPECT_FALSE(net.table().count(100));
  // calls counts the call above as the first; the loop stops at the first call that finds 100
  // again, which must be call number rescan_interval, or after 10 calls if none does.
  int calls = 1;
  bool found = false;
  while (!found && calls < 10) {
    ++calls;
    found = net.table().count(100) > 0;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(calls, int(SocketTableState::rescan_interval)) << "calls since the last search";
}

// A parent and the child it forked hold the same sockets: each of them holds the port (ending
// one does not free it), and their common connection is marked so that a sum counts it once.
TEST(SocketTable, SocketsSharedAcrossForkBelongToEveryHolder) {
  FakeNet net;
  net.process(100, {1, 2, 3});
  net.process(200, {1, 2});
  net.tree.write("proc/net/tcp", std::string(tcp_header) + row4(0, "00000000:0050", "0A", 1) +  // listen 80
                                     row4(1, "0100007F:0050", "01", 2) +                     // shared
                                     row4(2, "0100007F:0050", "01", 3));                     // 100's own

  const SocketTable table = net.table();
  ASSERT_TRUE(table.count(100) && table.count(200));
  for (uint32_t pid : {100u, 200u}) {
    EXPECT_EQ(table.at(pid).listening_ports, std::vector<uint16_t>{80}) << pid;
    // Inode 2, the established connection both hold, is in each one's shared_connections, so a sum
    // over processes can count it once.
    EXPECT_EQ(table.at(pid).shared_connections, std::vector<uint64_t>{2}) << pid;
  }
  // Each holder still counts the shared connection: 100 has inodes 2 and 3, 200 only inode 2.
  EXPECT_EQ(table.at(100).established, 2u);
  EXPECT_EQ(table.at(200).established, 1u);

  // The child ends: the parent holds them alone.
  net.tree.remove("proc/200");
  const SocketTable alone = net.table();
  EXPECT_FALSE(alone.count(200));
  EXPECT_EQ(alone.at(100).established, 2u);
  EXPECT_TRUE(alone.at(100).shared_connections.empty());
}

TEST(SocketTable, MissingFilesGiveNothing) {
  FakeNet net;
  net.process(100, {1});
  // Process 100 links socket 1, but with no proc/net file no row names that inode and the table is
  // empty.
  EXPECT_TRUE(net.table().empty());
}
