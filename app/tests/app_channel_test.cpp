// The action-result channel and the notice that shows its last message.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/action_result.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// post_result turns an ok status into a success carrying the given text. A failed status becomes a
// failure whose text is the error's message, so "ignoré" never reaches the receiver. take_all
// drains the queue, so a second call right after returns an empty list.
TEST(ActionChannel, PostResultTurnsOutcomesIntoMessagesInOrder) {
  ActionReceiver rx;
  const ActionSender tx = rx.sender();
  post_result(tx, "chrome terminé", ok_status());
  post_result(tx, "ignoré", error("Opération non permise (os error 1)"));
  EXPECT_EQ(rx.take_all(), (std::vector<ActionResult>{{true, "chrome terminé"},
                                                      {false, "Opération non permise (os error 1)"}}));
  EXPECT_TRUE(rx.take_all().empty());
}

// Four threads each send 250 results through their own copy of the sender, and all 4 × 250 = 1000
// arrive. survivor is copied out before the receiver's scope ends, so it can send after the
// receiver is gone.
TEST(ActionChannel, SendsFromManyThreadsAllArriveAndLateSendsAreDropped) {
  ActionSender survivor;
  {
    ActionReceiver rx;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([tx = rx.sender()] {
        for (int i = 0; i < 250; ++i) tx.send({true, "ok"});
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(rx.take_all().size(), 1000u);
    survivor = rx.sender();
  }
  survivor.send({false, "la fenêtre est fermée"});  // no receiver: dropped without error
  post_result(ActionSender{}, "jamais", ok_status());
}

// update_toast keeps only the newest message drained in a call, here "accès refusé", and prefixes
// a failure with "Échec : ". A notice lasts up to and including five seconds after it appeared, so
// t0 + 5s still shows it. At t0 + 5s + 1 ms it is gone, and the optional is reset.
TEST(ActionToast, LastMessageOfTheFrameShowsForFiveSeconds) {
  ActionReceiver rx;
  std::optional<Toast> toast;
  const auto t0 = Clock::now();
  EXPECT_EQ(update_toast(toast, rx, t0), nullptr);

  rx.sender().send({true, "premier"});
  rx.sender().send({false, "accès refusé"});
  const Toast* shown = update_toast(toast, rx, t0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), "Échec : accès refusé");

  EXPECT_NE(update_toast(toast, rx, t0 + 5s), nullptr);  // exactly 5 s: still shown
  EXPECT_EQ(update_toast(toast, rx, t0 + 5s + 1ms), nullptr);
  EXPECT_FALSE(toast.has_value());

  // A newer message restarts the count.
  rx.sender().send({true, "Tâche lancée"});
  ASSERT_NE(update_toast(toast, rx, t0 + 6s), nullptr);
  EXPECT_EQ(toast->text(), "Tâche lancée");
  EXPECT_NE(update_toast(toast, rx, t0 + 10s), nullptr);

  // A notice to act on stays until closed; a newer message still takes its place.
  rx.sender().send({false, "réglages non lus : …", {}, true});
  // The fourth field set to true makes the notice ignore the five-second limit: an hour later it
  // is still shown.
  ASSERT_NE(update_toast(toast, rx, t0 + 11s), nullptr);
  EXPECT_NE(update_toast(toast, rx, t0 + 1h), nullptr);
  rx.sender().send({true, "Tâche lancée"});
  update_toast(toast, rx, t0 + 1h);
  // The replacing message was taken at t0 + 1h, so its five seconds run from there and are over
  // six seconds later.
  EXPECT_EQ(update_toast(toast, rx, t0 + 1h + 6s), nullptr);
}

}  // namespace
}  // namespace mardelion
