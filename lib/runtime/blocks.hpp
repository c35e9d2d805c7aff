// Block reader: the lines of a large text file in blocks of whole lines, one block read ahead of
// the one in use, for readers that split and code lines on the threads of a parallel loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace rt {

// The lines of a formatted unit from the point its reads have reached, in blocks of whole lines
// (each line ended by '\n', but the file's last line when it has none). A regular file is read
// again on an unformatted unit of the reader's own, in large reads, and the caller finds the
// lines in the block; anything else (a pipe) is read line by line on the unit itself. The lines
// that a regular file's reader hands out are not taken from the unit. Used from the calling
// thread only, as units are: a parallel loop reads ahead on its thread 0 while its workers split
// the current block.
class block_reader {
public:
  // unit: a formatted unit open for reading. block_bytes: the size of a block (a line longer
  // than a block makes its block longer). Opens the reader's own unit (a free unit number).
  explicit block_reader(int unit, std::size_t block_bytes = std::size_t(4) << 20);
  ~block_reader();
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;

  // Reads the block after the current one into the other buffer. A failure to read is kept for
  // the take() that would hand that block out, so that it comes in the order a plain reader would
  // meet it.
  void read_ahead() noexcept;

  // Makes the next block the current one (reading it now when it was not read ahead); it stays
  // valid until the next take(). False when the file has no more lines. Stops with the unit
  // layer's message when the file cannot be read.
  bool take(std::string_view& block);

  // Closes the reader's own unit (a stop leaves that to the end of the run).
  void close();

private:
  void fill(int w);

  int unit_, own_ = -1;
  std::size_t block_bytes_;
  std::string buf_[2];
  std::size_t filled_[2] = {0, 0}, used_[2] = {0, 0}; // bytes in each buffer; bytes of its block
  int cur_ = 1;              // the buffer of the current block
  bool at_end_ = false;      // the file's end was met
  bool read_ = false;        // the next block is read ahead
  std::exception_ptr failure_;
};

} // namespace rt
