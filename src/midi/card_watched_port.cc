#include "midi/card_watched_port.h"

#include <chrono>
#include <thread>
#include <utility>


namespace {

using Clock = std::chrono::steady_clock;

/// How often the card's state is read while a message is on its way: a
/// 520-byte message takes 166 ms on the cable, so this costs it little.
constexpr std::chrono::milliseconds kCardLookInterval(2);
/// How long a bridge may pass on nothing of a message, with the card's
/// buffer empty, before the message counts as dropped: bridges pass a
/// message on within a few of their cycles (milliseconds); this leaves
/// room for a loaded machine.
constexpr std::chrono::seconds kBridgeSilence(3);

class CardWatchedPort : public MidiOutputPort {
 public:
  CardWatchedPort(std::unique_ptr<MidiOutputPort> inner, CardStateReader readCard,
                  std::string bridge, std::string way)
      : inner_(std::move(inner)),
        readCard_(std::move(readCard)),
        bridge_(std::move(bridge)),
        way_(std::move(way)) {}

  bool send(const std::uint8_t* message, std::size_t size, PortError& error) override {
    CardOutputState state;
    if (!awaitEmptyBuffer(state, error)) return false;
    const std::uint64_t target = state.sentBytes + size;
    if (!inner_->send(message, size, error)) return false;
    return awaitPassedOn(state.sentBytes, target, size, error);
  }

  void watchStop(const std::atomic<int>& stop) override {
    stop_ = &stop;
    inner_->watchStop(stop);
  }

  // A message counts as sent once it has left the computer's buffer for the card.
  bool takesAheadOfTheCable() const override { return true; }

  bool stillThere(PortError& error) override {
    if (!inner_->stillThere(error)) return false;
    CardOutputState state;
    if (readCard_(state)) return true;
    error = {PortFault::kGone, "", false};
    return false;
  }

  bool finish(PortError& error) override {
    if (!inner_->finish(error)) return false;
    CardOutputState state;
    return awaitEmptyBuffer(state, error);
  }

  std::vector<std::string> otherSenders() override { return inner_->otherSenders(); }

  std::string way() const override { return way_; }

 private:
  bool stopAsked() const { return stop_ != nullptr && stop_->load() != 0; }

  /// Reads the card's state into `state`; false with kGone when the card went.
  bool look(CardOutputState& state, PortError& error, bool taken) {
    if (readCard_(state)) return true;
    error = {PortFault::kGone, "", taken};
    return false;
  }

  PortError stalled() const {
    return {PortFault::kStalled,
            "its device took nothing for " + std::to_string(kStallLimit.count()) + " s", true};
  }

  /// Waits until the card's buffer holds nothing for it to take: what went
  /// before has left the computer, and a whole message fits. False with
  /// `error` set when the card went away or took nothing for kStallLimit, or
  /// (kNone) when the stop request came first.
  bool awaitEmptyBuffer(CardOutputState& state, PortError& error) {
    Clock::time_point lastProgress = Clock::now();
    std::uint64_t seen = 0;
    for (bool first = true;; first = false) {
      if (!look(state, error, !first)) return false;
      if (state.bufferEmpty()) return true;
      if (first || state.sentBytes != seen) lastProgress = Clock::now();
      seen = state.sentBytes;
      if (stopAsked()) {
        error = {PortFault::kNone, "", false};
        return false;
      }
      if (Clock::now() - lastProgress >= kStallLimit) {
        error = stalled();
        return false;
      }
      std::this_thread::sleep_for(kCardLookInterval);
    }
  }

  /// Waits until the card's driver has taken `target` bytes in all, `from`
  /// before this message of `size` bytes went to the bridge. False with
  /// `error` set when the bridge passed on less and then nothing for
  /// kBridgeSilence (it dropped or cut the message), when the card took
  /// nothing for kStallLimit, when it went, or (kNone) on the stop request.
  bool awaitPassedOn(std::uint64_t from, std::uint64_t target, std::size_t size,
                     PortError& error) {
    Clock::time_point lastProgress = Clock::now();
    std::uint64_t seen = from;
    CardOutputState state;
    while (true) {
      if (!look(state, error, true)) return false;
      if (state.sentBytes >= target) return true;
      if (state.sentBytes != seen) lastProgress = Clock::now();
      seen = state.sentBytes;
      if (stopAsked()) {
        error = {PortFault::kNone, "", true};
        return false;
      }
      const Clock::duration quiet = Clock::now() - lastProgress;
      if (state.bufferEmpty() && quiet >= kBridgeSilence) {
        error = {PortFault::kLostOnItsWay,
                 bridge_ + " dropped it: " + std::to_string(seen - from) + " of its " +
                     std::to_string(size) + " bytes reached the card",
                 true};
        return false;
      }
      if (quiet >= kStallLimit) {
        error = stalled();
        return false;
      }
      std::this_thread::sleep_for(kCardLookInterval);
    }
  }

  const std::unique_ptr<MidiOutputPort> inner_;
  const CardStateReader readCard_;
  const std::string bridge_;
  const std::string way_;
  const std::atomic<int>* stop_ = nullptr;
};

}  // namespace

std::unique_ptr<MidiOutputPort> watchAtTheCard(std::unique_ptr<MidiOutputPort> inner,
                                               CardStateReader readCard, std::string bridge,
                                               std::string way) {
  return std::make_unique<CardWatchedPort>(std::move(inner), std::move(readCard),
                                           std::move(bridge), std::move(way));
}

std::unique_ptr<MidiOutputPort> watchAtTheCard(std::unique_ptr<MidiOutputPort> inner,
                                               const RawMidiOutput& card, std::string bridge,
                                               std::string way) {
  return watchAtTheCard(
      std::move(inner), [card](CardOutputState& state) { return readCardOutputState(card, state); },
      std::move(bridge), std::move(way));
}
