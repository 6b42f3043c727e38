// The rendering in parallel of a large array or object (internal.hpp,
// ParallelSlices): slices of its elements (or members), cut at the commas the
// validating pass noted (or by their size once in order), are
// written by several threads into blocks of OutBuf::kBlock; the calling
// thread writes the blocks out in the order of the slices. A thread that
// runs ahead of the writing keeps at most kAhead blocks of its slice before
// it waits, and written blocks are used again: memory stays a few blocks per
// thread, and the same few blocks are touched again and again.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "json/internal.hpp"
#include "json/text_walk.hpp"
#include "platform/platform.hpp"

namespace qrn::json {

// The cores this process may run on (taskset and cgroups included): the one
// system call of the rendering.
size_t AvailableCores() { return platform::AvailableCores(); }

}  // namespace qrn::json

namespace qrn::json::detail {
namespace {

constexpr size_t kAhead = 4;
// Slices are taken at most this many times the threads ahead of the one
// being written: a thread the system stops for a while (a busy machine)
// holds up the writing, not the other threads, until they are that far
// ahead. Memory: that many slices' output (about 20 MiB for 15 threads).
constexpr size_t kWindow = 4;
constexpr size_t kBytesPerThread = size_t{2} << 20;

// A worker thread's way out when the writing has failed.
struct Stopped {};

struct Block {
  char* data;
  size_t len, cap;
};

class Shared {
 public:
  Shared(size_t slices, size_t window) : slices_(slices), window_(window) {}
  ~Shared() {
    for (Slice& s : slices_)
      for (Block& b : s.blocks) delete[] b.data;
    for (Block& b : free_) delete[] b.data;
  }

  // The next slice to write, once it is less than `window_` slices ahead
  // of the writing (all of them taken: the number of slices).
  size_t Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    take_.wait(lock, [&] { return stopped_ || next_ == slices_.size() || next_ < writing_ + window_; });
    if (stopped_) throw Stopped{};
    return next_ < slices_.size() ? next_++ : slices_.size();
  }

  // A block of at least `need` bytes, one written before if there is one.
  char* Fresh(size_t need, size_t& cap) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty() && free_.back().cap >= need) {
        const Block b = free_.back();
        free_.pop_back();
        cap = b.cap;
        return b.data;
      }
    }
    cap = std::max(need, OutBuf::kBlock);
    return new char[cap];
  }

  // Hands a full block of slice i to the writing; waits while the slice is
  // kAhead blocks ahead of it.
  void Hand(size_t i, const Block& b) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slice& s = slices_[i];
    s.room.wait(lock, [&] { return stopped_ || i == writing_ || s.blocks.size() < kAhead; });
    if (stopped_) {
      delete[] b.data;
      throw Stopped{};
    }
    s.blocks.push_back(b);
    if (i == writing_) ready_.notify_one();  // the writing waits for no other slice
  }

  void Recycle(const Block& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (b.cap == OutBuf::kBlock)
      free_.push_back(b);
    else
      delete[] b.data;
  }

  void Done(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    slices_[i].done = true;
    if (i == writing_) ready_.notify_one();
  }

  void Fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = e;
    stopped_ = true;
    wakeAll();
    ready_.notify_one();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    wakeAll();
  }

  // The slices' blocks in order, each written by `write`. Throws the first
  // failure of a worker.
  template <class F>
  void WriteAll(F&& write) {
    for (size_t i = 0; i < slices_.size(); ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        writing_ = i;
        // One slice more may be taken, and the worker of slice i may hand
        // on all it has: each wait has its own condition, so that the
        // writing of each slice wakes two threads, not every waiting one
        // (with many threads and a slow output, those wake-ups were most of
        // the threads' system time).
        if (i > 0) take_.notify_one();
        slices_[i].room.notify_one();
      }
      for (;;) {
        Block b;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          Slice& s = slices_[i];
          ready_.wait(lock, [&] { return error_ || !s.blocks.empty() || s.done; });
          if (error_) std::rethrow_exception(error_);
          if (s.blocks.empty()) break;  // done
          // No worker waits for room in the slice being written.
          b = s.blocks.front();
          s.blocks.pop_front();
        }
        write(std::string_view(b.data, b.len));
        Recycle(b);
      }
    }
  }

 private:
  struct Slice {
    std::deque<Block> blocks;
    bool done = false;
    std::condition_variable room;  // its worker waits for the writing
  };
  void wakeAll() {
    take_.notify_all();
    for (Slice& s : slices_) s.room.notify_all();
  }
  std::mutex mutex_;
  // ready_: the writing waits for a block; take_: workers wait for a slice
  // to take.
  std::condition_variable ready_, take_;
  std::vector<Slice> slices_;
  std::vector<Block> free_;
  size_t window_;
  size_t next_ = 0;  // the next slice to take
  size_t writing_ = 0;
  bool stopped_ = false;
  std::exception_ptr error_;
};

// The blocks of one slice, as a worker's OutBuf fills them.
class SliceSink final : public BlockSink {
 public:
  SliceSink(Shared& shared, size_t slice) : shared_(shared), slice_(slice) {}
  char* Next(char* full, size_t len, size_t need, size_t& cap) override {
    if (full != nullptr) {
      if (len > 0)
        shared_.Hand(slice_, {full, len, cap});
      else
        shared_.Recycle({full, 0, cap});
    }
    return need == 0 ? nullptr : shared_.Fresh(need, cap);
  }

 private:
  Shared& shared_;
  size_t slice_;
};

}  // namespace

std::unique_ptr<ParallelSlices> ParallelSlices::Plan(const CheckState& checked, std::string_view text, Isa isa,
                                                     const ParallelOptions& options) {
  if (text.size() < options.minBytes || checked.splits.empty()) return nullptr;
  // One thread per core, and per kBytesPerThread of answer: a thread costs
  // its start and the first touch of its blocks, which a small answer does
  // not win back.
  const size_t threads = options.threads != 0
                             ? options.threads
                             : std::min(AvailableCores(), std::max<size_t>(2, text.size() / kBytesPerThread));
  if (threads <= 1) return nullptr;
  // The array with the most slices: the top-level one, or one inside it
  // that is at least a slice long (the large containers noted, in the order
  // of the text). The splits of one container follow each other.
  size_t at = 0, end = 0, most = 0;
  const std::vector<CheckState::Split>& splits = checked.splits;
  for (size_t i = 0, j; i < splits.size(); i = j) {
    const size_t start = splits[i].container;
    for (j = i + 1; j < splits.size() && splits[j].container == start;) ++j;
    const bool root = start == checked.rootOpen;
    if (j - i <= most || (text[start] != '[' && !root)) continue;
    size_t stop = 0;
    if (root) {
      stop = checked.rootEnd;
    } else {
      const auto e = std::lower_bound(checked.large.begin(), checked.large.end(), start,
                                      [](const CheckState::Extent& x, size_t s) { return x.start < s; });
      if (e == checked.large.end() || e->start != start) continue;
      stop = e->end;
    }
    most = j - i;
    at = start;
    end = stop;
  }
  if (most == 0) return nullptr;
  auto plan = std::make_unique<ParallelSlices>();
  plan->text_ = text;
  plan->isa_ = isa;
  plan->at_ = at;
  plan->end_ = end;
  if (text[at] == '{') {
    // The members are cut once they are in order (Render).
    plan->object_ = true;
    plan->cuts_ = most;
    plan->threads_ = std::min(threads, most + 1);
    return plan;
  }
  size_t from = at + 1;
  for (const CheckState::Split& s : checked.splits) {
    if (s.container != at || s.comma <= at || s.comma >= end) continue;
    plan->slices_.emplace_back(from, s.comma);
    from = s.comma + 1;
  }
  if (plan->slices_.empty()) return nullptr;
  plan->slices_.emplace_back(from, end - 1);
  plan->threads_ = std::min(threads, plan->slices_.size());
  return plan;
}

void ParallelSlices::Render(OutBuf& out, TextWalk& walk, uint64_t w, ElementWriterFactory make, const void* context) {
  if (object_) {
    // Runs of members of about the same number of bytes, as many as the
    // validating pass found slices.
    std::vector<size_t> bytes;
    walk.MembersInOrder(w, members_, bytes);
    size_t total = 0;
    for (size_t n : bytes) total += n;
    const size_t target = std::max<size_t>(1, total / (cuts_ + 1));
    slices_.clear();
    for (size_t i = 0, from = 0, sum = 0; i < members_.size(); ++i) {
      sum += bytes[i];
      if (sum >= target || i + 1 == members_.size()) {
        slices_.emplace_back(from, i + 1);
        from = i + 1;
        sum = 0;
      }
    }
  }
  Shared shared(slices_.size(), kWindow * threads_);
  const auto work = [&] {
    try {
      TextWalk mine(text_, isa_);
      for (size_t i = shared.Take(); i < slices_.size(); i = shared.Take()) {
        SliceSink sink(shared, i);
        OutBuf blocks(&sink);
        const std::unique_ptr<ElementWriter> writer = make(mine, blocks, context);
        if (object_) {
          for (size_t m = slices_[i].first; m < slices_[i].second; ++m)
            writer->Member(members_[m].name, members_[m].value, m == 0);
        } else {
          mine.ElementsBetween(slices_[i].first, slices_[i].second, i == 0,
                               [&](uint64_t v, bool first) { writer->Element(v, first); });
        }
        blocks.Close();
        shared.Done(i);
      }
    } catch (const Stopped&) {
    } catch (...) {
      shared.Fail(std::current_exception());
    }
  };
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  try {
    workers.reserve(threads_);
    for (size_t t = 0; t < threads_; ++t) workers.emplace_back(work);
    shared.WriteAll([&](std::string_view block) { out.Write(block); });
  } catch (...) {
    failure = std::current_exception();
    shared.Stop();
  }
  for (std::thread& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
  walk.SetEnd(end_);
  members_.clear();
}

}  // namespace qrn::json::detail
