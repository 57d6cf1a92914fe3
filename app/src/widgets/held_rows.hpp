#pragma once
// Rows that stay under the pointer. A list redrawn from every new sample must not move the row
// the user is aiming at: while the pointer rests on the list, its rows keep the order last
// shown, rows that appeared meanwhile go at the end, and rows whose item has gone stay in
// their place, marked ended, for the page to draw muted and inert. Once the pointer leaves
// (or the user changes the order himself, or more rows ended than a hold keeps), every row takes
// its place.
//
//   const bool resting = ui::pointer_on_space_left();
//   for (const auto& shown : page.held.arrange(sorted_rows, resting, page.sort, key_of, snapshot))
//     draw(shown.row, shown.ended);

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mardelion::ui {

// Where rows that appear while the list is held go: after the others, or nowhere until the
// hold ends.
enum class Newcomers { AtTheEnd, Wait };

// `Basis` is what the user chose the rows by (sort, filter, …): a change of it is his own doing,
// and the rows take their places at once even under the pointer.
template <typename Row, typename Key, typename Basis = bool>
class HeldRows {
 public:
  struct Shown {
    Row row;
    bool ended = false;  // its item is gone: draw it muted, let it do nothing
  };

  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  // The ended rows a hold keeps at most. More than a screenful of them means the list went stale
  // under a pointer left on it, and each keeps the sample it points into alive: while processes
  // come and go they would pile up for as long as the pointer stays. Past this the hold lapses and
  // every row takes its place, as when the pointer leaves.
  static constexpr std::size_t kMaxEndedRows = 32;

  explicit HeldRows(Newcomers newcomers = Newcomers::AtTheEnd) : newcomers_(newcomers) {}

  // The rows to draw this frame. `rows` come in their own order and `key_of(row)` tells which
  // item a row stands for. `resting`: the pointer rests on the list; the order last shown is
  // kept while it does and `basis` stays as it was. `anchor` owns what the rows point into (the
  // snapshot): an ended row keeps its own alive while it is shown. At most `limit` rows are
  // shown (and remembered).
  template <typename KeyOf>
  const std::vector<Shown>& arrange(std::vector<Row> rows, bool resting, const Basis& basis, KeyOf key_of,
                                    std::shared_ptr<const void> anchor = {}, std::size_t limit = kNoLimit) {
    const bool same_basis = basis_ && *basis_ == basis;
    if (!same_basis) basis_ = basis;
    bool hold = resting && same_basis;
    std::unordered_map<Key, std::size_t> index_of;
    if (hold) {
      index_of.reserve(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) index_of.emplace(key_of(rows[i]), i);  // the first wins
      const auto ended = std::count_if(keys_.begin(), keys_.end(), [&](const Key& k) { return !index_of.contains(k); });
      hold = std::size_t(ended) <= kMaxEndedRows;
    }
    std::vector<Shown> next;
    std::vector<Key> next_keys;
    std::vector<std::shared_ptr<const void>> next_anchors;
    next.reserve(rows.size());
    next_keys.reserve(rows.size());
    next_anchors.reserve(rows.size());
    auto add = [&](Row row, Key key, bool ended, std::shared_ptr<const void> owner) {
      next.push_back(Shown{std::move(row), ended});
      next_keys.push_back(std::move(key));
      next_anchors.push_back(std::move(owner));
    };
    std::vector<bool> placed(rows.size(), false);
    if (hold) {
      for (std::size_t j = 0; j < shown_.size(); ++j) {
        const auto found = index_of.find(keys_[j]);
        if (found != index_of.end() && !placed[found->second]) {
          placed[found->second] = true;
          add(std::move(rows[found->second]), std::move(keys_[j]), false, anchor);
        } else {
          add(std::move(shown_[j].row), std::move(keys_[j]), true, std::move(anchors_[j]));
        }
      }
    }
    const bool newcomers_wait = hold && newcomers_ == Newcomers::Wait;
    for (std::size_t i = 0; i < rows.size() && next.size() < limit && !newcomers_wait; ++i) {
      if (placed[i]) continue;
      Key key = key_of(rows[i]);
      add(std::move(rows[i]), std::move(key), false, anchor);
    }
    if (next.size() > limit) {
      next.resize(limit);
      next_keys.resize(limit);
      next_anchors.resize(limit);
    }
    shown_ = std::move(next);
    keys_ = std::move(next_keys);
    anchors_ = std::move(next_anchors);
    return shown_;
  }

  const std::vector<Shown>& shown() const { return shown_; }

 private:
  Newcomers newcomers_;
  std::optional<Basis> basis_;  // what the rows shown were chosen by
  std::vector<Shown> shown_;
  std::vector<Key> keys_;
  std::vector<std::shared_ptr<const void>> anchors_;  // what each shown row points into
};

}  // namespace mardelion::ui
