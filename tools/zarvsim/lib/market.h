// The simulated market behind zarvsim's feed: one book per security with a
// seeded random walk of its price, and the snapshot messages built from it.
//
// Determinism: each security's book draws from its own generator, seeded from
// the market seed and the code, and moves only when that security is stepped.
// A second MarketSim with the same seed that steps one code k times therefore
// holds the values of that code's k-th update, whatever else was subscribed.
// Reading values (Values, Answer) never moves a book.
//
// Indicator numbers of the simulation (raw integers of the wire; prices at the
// security's own decimals): 2 time HHMMSS, 3 last price, 4 open, 5 high,
// 6 low, 7 previous close, 8 volume, 10 amount, 11-15 bid prices 1-5,
// 16-20 ask prices 1-5, 31-35 bid volumes, 36-40 ask volumes. Structured
// indicators (level-2 tables and queues, events, ladders, options) are
// carried only when subscribed: in answers always, in pushed updates on
// occasional steps (queues every 3rd, events every 5th, the rest every 4th).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/server.h"
#include "lib/snapshot_msgs.h"

namespace zarvsim {

// The price (raw, two decimals) at which a security's book opens in a market
// of this seed: its previous close, where the simulated history ends.
int64_t OpeningPrice(uint64_t seed, const std::string& code);

class MarketSim {
 public:
  // quoteType: 64 or 72 for every push, 0 for the two in turn (64 first).
  explicit MarketSim(uint64_t seed = 1, uint32_t quoteType = 64);

  // The entries of the given securities as a message of msgType carries
  // them (24/25 masked data, 50 simple indicators, 64 or 72 quote updates).
  std::vector<SimSecurity> Values(const std::vector<DecodedWatchItem>& items, uint32_t msgType);
  // The answer to a masked subscribe (24), masked verify (25) or peek (50)
  // request with the request's packet ID; empty when it lists no security.
  Bytes Answer(const DecodedWatchList& request);
  // Moves the books of the given securities one step and returns their
  // updates as a message of msgType (64 or 72) carries them.
  std::vector<SimSecurity> Step(const std::vector<DecodedWatchItem>& items, uint32_t msgType);
  // One step of the given securities as quote update frames, one per security.
  std::vector<Bytes> Push(const std::vector<DecodedWatchItem>& items);
  // The message type of the next Push.
  uint32_t NextQuoteType() const;

 private:
  struct Book {
    uint64_t rng = 0;
    uint64_t salt = 0;
    uint32_t steps = 0;
    int64_t price = 0, open = 0, high = 0, low = 0, prevClose = 0;
    int64_t volume = 0, amount = 0;
    int64_t seconds = 0;  // time of day
  };
  Book& BookOf(const std::string& code);
  std::vector<SimEntry> Entries(const std::string& code, Book& book, const std::vector<uint32_t>& ids,
                                uint32_t msgType, bool pushed);
  bool Structured(const std::string& code, uint32_t id, uint32_t msgType) const;
  SimEntry StructuredEntry(const std::string& code, const Book& book, uint32_t id, uint32_t msgType) const;
  int64_t Number(const std::string& code, const Book& book, uint32_t id) const;

  uint64_t m_seed;
  uint32_t m_quoteType;
  uint32_t m_pushes = 0;
  std::map<std::string, Book> m_books;
};

}  // namespace zarvsim
