#pragma once

#include <cstddef>
#include <string>

// Storage of large JSON texts kept between uses: a writer of a big reply takes a string whose
// capacity an earlier reply left, so it neither regrows nor touches fresh pages, and whoever sent
// the text gives it back. Process-wide, any thread; a few buffers at most.
namespace merivane::wire {

// Buffers smaller than this are not worth keeping; larger than the upper bound are freed, so
// that at most kKeptTextBuffers × kKeptTextBufferMax bytes stay held while idle.
inline constexpr std::size_t kKeptTextBufferMin = 64u << 10;
inline constexpr std::size_t kKeptTextBufferMax = 4u << 20;
inline constexpr std::size_t kKeptTextBuffers = 2;

// An empty string: the largest kept buffer when there is one, else a new one.
std::string take_text_buffer();
// Keeps `text`'s storage (cleared) when its capacity lies within the bounds and fewer than
// kKeptTextBuffers are kept; otherwise it is freed.
void give_back_text_buffer(std::string&& text);
// A text written into a taken buffer, ready to send: a short one leaves the buffer for the next
// writer and goes out as a copy of its own.
std::string settle_text_buffer(std::string&& text);
// How many buffers are kept now.
std::size_t kept_text_buffers();

} // namespace merivane::wire
