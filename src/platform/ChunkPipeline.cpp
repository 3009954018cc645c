/*
 * Runs a produce-then-consume loop over fixed-size buffers, either in turn on the calling thread
 * or with produce on its own thread. In the overlapped mode, the two threads share a ring of slots
 * and a set of flags, all guarded by one mutex and one condition variable. Each side walks the
 * ring in the same order, so chunks keep their order. The producer waits for a slot to be empty
 * and fills it. The consumer waits for it to be full and empties it.
 */
#include "platform/ChunkPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillet {
namespace {

struct TSlot {
  std::unique_ptr<char[]> buffer;
  size_t size = 0;
  bool full = false;
};

void RunInTurn(size_t capacity, const TChunkProducer& produce, const TChunkConsumer& consume) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  while (const size_t size = produce(buffer.get())) consume(buffer.get(), size);
}

}  // namespace

void RunChunkPipeline(size_t capacity, int slots, bool overlap, const TChunkProducer& produce,
                      const TChunkConsumer& consume) {
  if (!overlap) return RunInTurn(capacity, produce, consume);

  // A slots value of 0 or below still gives one slot, so the ring index never divides by zero.
  std::vector<TSlot> ring(static_cast<size_t>(std::max(slots, 1)));
  for (TSlot& slot : ring) slot.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false, ended = false;
  std::exception_ptr failure;

  const auto make = [&] {
    std::exception_ptr caught;
    try {
      for (size_t next = 0;; next = (next + 1) % ring.size()) {
        TSlot& slot = ring[next];
        {
          std::unique_lock lock(mutex);
          // This blocks while the consumer still holds this slot's chunk, which keeps produce at
          // most ring.size() chunks ahead.
          changed.wait(lock, [&] { return cancelled || !slot.full; });
          if (cancelled) break;
        }
        // The slot is this thread's alone until it is marked full.
        const size_t size = produce(slot.buffer.get());
        // The end is not marked on the slot: ended, set below, tells the consumer that no slot
        // will fill again.
        if (size == 0) break;
        {
          std::lock_guard lock(mutex);
          slot.size = size;
          slot.full = true;
        }
        changed.notify_all();
      }
    } catch (...) {
      caught = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      // Failure and ended are set together under the lock. The consumer only leaves once it meets
      // an empty slot, so chunks made before a failure are consumed first.
      failure = caught;
      ended = true;
    }
    changed.notify_all();
  };
  std::thread producer;
  try {
    producer = std::thread(make);
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): nothing was made yet, so the chunks go in turn.
    return RunInTurn(capacity, produce, consume);
  }

  try {
    for (size_t next = 0;; next = (next + 1) % ring.size()) {
      TSlot& slot = ring[next];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slot.full || ended; });
        // Slots are filled in ring order, so the first empty slot after ended means nothing more
        // is pending.
        if (!slot.full) break;  // ended, and every chunk made has been consumed
      }
      consume(slot.buffer.get(), slot.size);
      {
        std::lock_guard lock(mutex);
        slot.full = false;
      }
      changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      cancelled = true;
    }
    changed.notify_all();
    // The producer thread uses this frame's locals, so it must be joined before the exception
    // leaves.
    producer.join();
    throw;
  }
  producer.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillet
