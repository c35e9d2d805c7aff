// Block reader: the lines of a large text file in blocks of whole lines, one block read ahead of
// the one in use, for readers that split and code lines on the threads of a parallel loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

// The lines of a formatted unit from the point its reads have reached, in blocks of whole lines
// (each line ended by '\n', but the file's last line when it has none). A regular file is mapped
// into memory a window at a time, so that a block is a view of the file's pages with no copy and
// the threads that split it read it in parallel (its pages are mapped in with the window, by the
// reading ahead, not one fault at a time on the threads); where a window cannot be mapped (an
// address-space limit) it is read on an unformatted unit of the reader's own, in large reads.
// Anything else (a pipe) is read line by line on the unit itself. The lines that a regular file's reader hands out
// are not taken from the unit. Used from the calling thread only, as units are: a parallel loop
// reads ahead on its thread 0 while its workers split the current block.
class block_reader {
public:
  // unit: a formatted unit open for reading. block_bytes: the size of a block (a line longer
  // than a block makes its block longer). map false reads a regular file in buffers from the start.
  explicit block_reader(int unit, std::size_t block_bytes = std::size_t(4) << 20, bool map = true);
  ~block_reader();
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;

  // Reads (or maps) the block after the current one in place of the block before it, which is
  // valid until then. A failure to read is kept for the take() that would hand that block out, so
  // that it comes in the order a plain reader would meet it.
  void read_ahead() noexcept;

  // Makes the next block the current one (reading it now when it was not read ahead); it stays
  // valid until the second read_ahead() after this take(), that is: the block before the current
  // one stays valid until read_ahead() is called. False when the file has no more lines. Stops
  // with the unit layer's message when the file cannot be read.
  bool take(std::string_view& block);

  // Releases the file and the mapped windows (a stop leaves that to the end of the run).
  void close();

private:
  void fill(int w);
  bool map_next(int w);
  void unmap(int w);
  void fall_back();

  int unit_, own_ = -1;
  std::string name_;         // the file, for messages
  int fd_ = -1;              // mapped reading: the file's descriptor
  std::int64_t next_ = 0;    // mapped reading: offset of the next block in the file
  struct window {
    void* base = nullptr;
    std::size_t length = 0;
    std::string_view block;
  } map_[2];
  std::size_t block_bytes_;
  std::string buf_[2];
  std::size_t filled_[2] = {0, 0}, used_[2] = {0, 0}; // bytes in each buffer; bytes of its block
  int cur_ = 1;              // the buffer or window of the current block
  bool at_end_ = false;      // the file's end was met
  bool read_ = false;        // the next block is read ahead
  std::exception_ptr failure_;
};

// Cuts a block of whole lines into at most pieces parts of about equal size, each made of whole
// lines and none empty, in order (their concatenation is the block): the chunks that the threads of
// a parallel loop take. The cuts depend on the block and pieces only.
void cut_lines(std::string_view block, std::size_t pieces, std::vector<std::string_view>& parts);

} // namespace rt
