// A bridge's port watched at the card it leads to: a message counts as sent
// only once all its bytes have left the computer for the card, and one the
// bridge dropped or cut, or a card that went, ends the transfer on that
// message. The card is a fake whose bytes leave as its driver would take
// them, a piece at each look.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "midi/card_watched_port.h"

namespace {

/// A card's raw MIDI output that a bridge writes into, and whose driver
/// takes up to kTakenPerLook bytes of the buffer each time it is looked at.
struct FakeCard {
  static constexpr std::uint64_t kBufferSize = 4096;
  static constexpr std::uint64_t kTakenPerLook = 64;
  std::uint64_t sent = 0;
  std::uint64_t waiting = 0;
  bool there = true;

  bool read(CardOutputState& state) {
    if (!there) return false;
    const std::uint64_t taken = std::min(waiting, kTakenPerLook);
    waiting -= taken;
    sent += taken;
    state = {sent, true, 1, kBufferSize, kBufferSize - waiting};
    return true;
  }
};

/// A bridge's port that passes `passedOf(size)` bytes of each message on to `card`.
class FakeBridgePort : public MidiOutputPort {
 public:
  FakeBridgePort(FakeCard& card, std::size_t passed, bool cardGoesAfter)
      : card_(card), passed_(passed), cardGoesAfter_(cardGoesAfter) {}
  bool send(const std::uint8_t* /*message*/, std::size_t size, PortError& /*error*/) override {
    card_.waiting += std::min(size, passed_);
    if (cardGoesAfter_) card_.there = false;
    return true;
  }
  bool stillThere(PortError& /*error*/) override { return true; }
  bool finish(PortError& /*error*/) override { return true; }
  std::vector<std::string> otherSenders() override { return {}; }

 private:
  FakeCard& card_;
  const std::size_t passed_;
  const bool cardGoesAfter_;
};

constexpr std::size_t kDataMessage = 520;

TEST(CardWatchedPort, CountsAMessageSentOnlyOnceItsBytesLeftForTheCard) {
  const struct {
    const char* comment;
    std::size_t passed;
    bool cardGoes;
    bool sent;
    PortFault fault;
    const char* detail;
  } cases[] = {
      {"passed on whole, in pieces", kDataMessage, false, true, PortFault::kNone, ""},
      {"cut to 8 bytes by the bridge", 8, false, false, PortFault::kLostOnItsWay,
       "jackd dropped it: 8 of its 520 bytes reached the card"},
      {"the card gone as it went out", kDataMessage, true, false, PortFault::kGone, ""},
  };
  for (const auto& c : cases) {
    FakeCard card;
    auto port = watchAtTheCard(std::make_unique<FakeBridgePort>(card, c.passed, c.cardGoes),
                               [&card](CardOutputState& state) { return card.read(state); },
                               "jackd", "a way");
    const std::vector<std::uint8_t> message(kDataMessage, 0x01);
    PortError error;
    EXPECT_EQ(port->send(message.data(), message.size(), error), c.sent) << c.comment;
    EXPECT_EQ(error.fault, c.fault) << c.comment;
    EXPECT_EQ(error.detail, c.detail) << c.comment;
    if (c.sent) {
      EXPECT_EQ(card.sent, kDataMessage) << c.comment;
    } else {
      EXPECT_TRUE(error.taken) << c.comment << ": part of it may be on its way";
    }
    EXPECT_EQ(port->way(), "a way");
    EXPECT_TRUE(port->takesAheadOfTheCable());
  }
}

TEST(CardWatchedPort, WaitsForTheCardsBufferToEmptyBeforeAMessage) {
  // Another sender's bytes still wait in the card's buffer: the message
  // goes out only once they have left, and the stop request ends that wait
  // with nothing sent.
  FakeCard card;
  card.waiting = 3000;
  std::atomic<int> stop{0};
  auto port = watchAtTheCard(std::make_unique<FakeBridgePort>(card, kDataMessage, false),
                             [&card, &stop](CardOutputState& state) {
                               stop = card.sent >= 1000 ? 2 : 0;
                               return card.read(state);
                             },
                             "jackd", "");
  port->watchStop(stop);
  const std::vector<std::uint8_t> message(kDataMessage, 0x01);
  PortError error;
  EXPECT_FALSE(port->send(message.data(), message.size(), error));
  EXPECT_EQ(error.fault, PortFault::kNone);
  EXPECT_FALSE(error.taken);
  EXPECT_LT(card.sent, 3000u) << "the stop came while others' bytes still waited";
}

}  // namespace
