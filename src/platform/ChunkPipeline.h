#pragma once
// Making chunks on one thread while another passes them on: a large attachment is read and
// encoded while the chunks before it are being sent, instead of in turn with them.

#include <cstddef>
#include <functional>

namespace quillet {

// Fills the buffer (capacity bytes) with the next chunk and returns its size; 0 at the end.
using TChunkProducer = std::function<size_t(char* buffer)>;
using TChunkConsumer = std::function<void(const char* chunk, size_t size)>;

// Calls produce until it returns 0 and hands every chunk, in order, to consume on the calling
// thread. With overlap, produce runs on a thread of its own, at most slots chunks ahead; without
// it, or where no thread can be started, both run in turn on the calling thread.
//
// Either way it fails as the plain loop would: a failure of produce reaches the caller after the
// chunks made before it were consumed; a failure of consume stops produce at its next chunk, and
// reaches the caller once produce has returned.
void RunChunkPipeline(size_t capacity, int slots, bool overlap, const TChunkProducer& produce,
                      const TChunkConsumer& consume);

}  // namespace quillet
