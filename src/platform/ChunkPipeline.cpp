#include "platform/ChunkPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {
namespace {

struct TSlot {
  std::unique_ptr<char[]> buffer;
  size_t size = 0;
  bool full = false;
};

}  // namespace

void RunChunkPipeline(size_t capacity, int slots, bool overlap, const TChunkProducer& produce,
                      const TChunkConsumer& consume) {
  if (!overlap) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    while (const size_t size = produce(buffer.get())) consume(buffer.get(), size);
    return;
  }

  std::vector<TSlot> ring(static_cast<size_t>(std::max(slots, 1)));
  for (TSlot& slot : ring) slot.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false, ended = false;
  std::exception_ptr failure;

  std::thread producer([&] {
    std::exception_ptr caught;
    try {
      for (size_t next = 0;; next = (next + 1) % ring.size()) {
        TSlot& slot = ring[next];
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return cancelled || !slot.full; });
          if (cancelled) break;
        }
        // The slot is this thread's alone until it is marked full.
        const size_t size = produce(slot.buffer.get());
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
      failure = caught;
      ended = true;
    }
    changed.notify_all();
  });

  try {
    for (size_t next = 0;; next = (next + 1) % ring.size()) {
      TSlot& slot = ring[next];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slot.full || ended; });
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
    producer.join();
    throw;
  }
  producer.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillet
