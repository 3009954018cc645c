/*
 * Runs RunChunkPipeline with a maker that fills a buffer of Capacity bytes and returns how many it
 * wrote, zero meaning the end, and a taker that gets each chunk with its size. Every test repeats
 * over three setups and checks that chunks arrive whole and in order, that a failure in making
 * comes out after the earlier chunks, and that a failure in taking stops the making soon.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ChunkPipeline.h"

namespace quillet {
namespace {

// Buffer size for every chunk; Chunk stays within it, since k % 64 + 1 runs from 1 to 64: chunk 63
// fills it, chunk 64 is one byte again.
constexpr size_t Capacity = 64;

// Chunk k holds k + 1 bytes of the letter 'a' + k % 26: size and content show order and loss.
std::string Chunk(int k) { return std::string(static_cast<size_t>(k % Capacity) + 1, static_cast<char>('a' + k % 26)); }

struct TRun {
  bool overlap;
  int slots;
};

// In turn with three slots, then overlapped with one slot and with three.
const TRun Runs[] = {{false, 3}, {true, 1}, {true, 3}};

// Label for failure messages, such as "overlapped, 3 slots".
std::string Where(const TRun& run) {
  return std::string(run.overlap ? "overlapped" : "in turn") + ", " + std::to_string(run.slots) + " slots";
}

TEST(ChunkPipeline, EveryChunkArrivesOnceAndInOrder) {
  for (const TRun& run : Runs) {
    constexpr int Chunks = 500;
    int made = 0;
    std::vector<std::string> got;
    RunChunkPipeline(
        Capacity, run.slots, run.overlap,
        [&](char* buffer) -> size_t {
          // Returning zero once 500 chunks are made ends the run.
          if (made == Chunks) return 0;
          const std::string chunk = Chunk(made++);
          std::memcpy(buffer, chunk.data(), chunk.size());
          return chunk.size();
        },
        [&](const char* chunk, size_t size) { got.emplace_back(chunk, size); });
    ASSERT_EQ(got.size(), static_cast<size_t>(Chunks)) << Where(run);
    for (int k = 0; k < Chunks; ++k) ASSERT_EQ(got[static_cast<size_t>(k)], Chunk(k)) << Where(run) << ", chunk " << k;
  }
}

TEST(ChunkPipeline, AFailureToMakeAChunkComesAfterTheChunksBeforeIt) {
  for (const TRun& run : Runs) {
    int made = 0;
    std::vector<std::string> got;
    try {
      RunChunkPipeline(
          Capacity, run.slots, run.overlap,
          [&](char* buffer) -> size_t {
            // The eighth call fails, so chunks 0 to 6 must all reach the taker before the error
            // comes out of RunChunkPipeline.
            if (made == 7) throw std::runtime_error("source lost");
            const std::string chunk = Chunk(made++);
            std::memcpy(buffer, chunk.data(), chunk.size());
            return chunk.size();
          },
          [&](const char* chunk, size_t size) { got.emplace_back(chunk, size); });
      ADD_FAILURE() << Where(run) << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "source lost") << Where(run);
    }
    ASSERT_EQ(got.size(), 7u) << Where(run);
    EXPECT_EQ(got[6], Chunk(6)) << Where(run);
  }
}

TEST(ChunkPipeline, AFailureToPassAChunkOnStopsTheMaking) {
  for (const TRun& run : Runs) {
    // Atomic so the count read after the run is sound however the pipeline splits making from
    // passing.
    std::atomic<int> made = 0;
    int passed = 0;
    try {
      RunChunkPipeline(
          Capacity, run.slots, run.overlap,
          [&](char* buffer) -> size_t {
            // A far bound, so the run still ends if the failure never stopped the making.
            if (made == 100000) return 0;
            buffer[0] = 'x';
            ++made;
            return 1;
          },
          [&](const char*, size_t) {
            if (++passed == 5) throw std::runtime_error("connection reset");
          });
      ADD_FAILURE() << Where(run) << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "connection reset") << Where(run);
    }
    EXPECT_EQ(passed, 5) << Where(run);
    // The fifth chunk was taken, the slots may be full behind it, and one more may have been
    // under way: nothing beyond.
    EXPECT_LE(made.load(), 5 + run.slots + 1) << Where(run);
  }
}

}  // namespace
}  // namespace quillet
