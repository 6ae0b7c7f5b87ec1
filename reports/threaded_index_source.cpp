/*
 * Runs a producer of index records on its own thread and lets a consumer pull the directories one
 * at a time. Collector groups the records into batches and queues them up to a byte limit; Peek
 * and Pop take them out and pass used batches back for their buffers. One mutex and condition
 * variable guard the exchange. A producer's exception is kept and rethrown to the consumer from
 * Header or Peek.
 */
#include "reports/threaded_index_source.h"

#include <string>
#include <system_error>

#include "index/feedback.h"
#include "reports/byte_spool.h"

namespace quorvel {

namespace {
// Raised into the producer when the consumer has gone: it ends the producer's run.
struct ProducerCancelled {};
}  // namespace

// The directories of a producer that ran on the caller's thread, in their order.
class ThreadedIndexSource::BatchStore {
 public:
  explicit BatchStore(std::size_t memoryBytes)
      : bytes_(std::string(), memoryBytes, "the old index in a scratch file") {}

  void Put(const DirectoryBatch& batch) {
    // Take reads the parts back in this order, the lengths first so that it can size its buffers.
    const Head head{batch.Path.size(), batch.Names.size(), batch.Files.size(), batch.Attributes,
                    batch.Listed,      batch.Complete,     batch.HasAttributes};
    AppendRaw(bytes_, head);
    bytes_.Append(batch.Path);
    bytes_.Append(batch.Names);
    // Copied as raw memory, so File must stay trivially copyable.
    bytes_.Append(std::string_view(reinterpret_cast<const char*>(batch.Files.data()),
                                   batch.Files.size() * sizeof(DirectoryBatch::File)));
    bytes_.Appended();
  }
  // The next directory into `batch`; false after the last.
  bool Take(DirectoryBatch& batch) {
    if (bytes_.AtEnd()) return false;
    Head head;
    ReadRaw(bytes_, head);
    bytes_.ReadString(batch.Path, head.PathLength);
    bytes_.ReadString(batch.Names, head.NamesLength);
    batch.Files.resize(head.FileCount);
    bytes_.ReadBytes(reinterpret_cast<char*>(batch.Files.data()),
                     head.FileCount * sizeof(DirectoryBatch::File));
    batch.Attributes = head.Attributes;
    batch.Listed = head.Listed;
    batch.Complete = head.Complete;
    batch.HasAttributes = head.HasAttributes;
    return true;
  }

 private:
  struct Head {
    std::size_t PathLength;
    std::size_t NamesLength;
    std::size_t FileCount;
    std::uint32_t Attributes;
    bool Listed;
    bool Complete;
    bool HasAttributes;
  };
  ByteSpool bytes_;
};

class ThreadedIndexSource::Collector final : public IndexObserver {
 public:
  explicit Collector(ThreadedIndexSource& owner) : owner_(owner) {}

  void Started(const IndexRecord& index) override {
    IndexHeader header = IndexHeader::From(index);
    std::lock_guard lock(owner_.mutex_);
    if (owner_.cancelled_) throw ProducerCancelled{};
    owner_.header_ = std::move(header);
    owner_.started_ = true;
    owner_.changed_.notify_all();
  }
  void Directory(const DirectoryRecord& dir) override {
    Push();
    batch_.SetDirectory(dir);
    open_ = true;
  }
  void File(const FileRecord& file) override { batch_.AddFile(file.Name, StateOf(file)); }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord& summary) override {
    // The last directory is queued before the end is announced; Peek looks at the queue first and
    // so misses none.
    Push();
    std::lock_guard lock(owner_.mutex_);
    owner_.summary_ = summary;
    owner_.finished_ = true;
    owner_.changed_.notify_all();
  }

 private:
  void Push() {
    if (!open_) return;
    open_ = false;
    // The consumer is this same thread, so waiting for room would never end; the store takes
    // everything instead.
    if (owner_.alone_) {
      owner_.alone_->Put(batch_);
      batch_.Clear();
      return;
    }
    const std::size_t weight = batch_.Weight();
    std::unique_lock lock(owner_.mutex_);
    // An empty queue admits a batch of any weight, or one above the limit would wait for ever.
    // With a limit of 100, a batch of 30 waits behind 80 queued, while one of 500 enters once the
    // queue is empty.
    owner_.changed_.wait(lock, [&] {
      return owner_.cancelled_ || owner_.queue_.empty() ||
             owner_.queuedBytes_ + weight <= owner_.queueLimit_;
    });
    if (owner_.cancelled_) throw ProducerCancelled{};
    owner_.queuedBytes_ += weight;
    owner_.queue_.push_back(std::move(batch_));
    owner_.changed_.notify_all();
    if (!owner_.spare_.empty()) {
      batch_ = std::move(owner_.spare_.back());
      owner_.spare_.pop_back();
    } else {
      batch_ = DirectoryBatch();
    }
    batch_.Clear();
  }

  ThreadedIndexSource& owner_;
  DirectoryBatch batch_;
  bool open_ = false;
};

ThreadedIndexSource::ThreadedIndexSource(Producer produce, std::size_t queueBytes)
    : queueLimit_(queueBytes), produce_(std::move(produce)) {
  try {
    thread_ = std::thread([this] { Run(produce_); });
  } catch (const std::system_error&) {
    // No thread to be had: the producer runs to its end here, as the walk and the save do
    // without one, its directories kept aside for the comparison to take in turn.
    alone_ = std::make_unique<BatchStore>(queueLimit_);
    // A producer's exception does not leave the constructor: Run keeps it for Header or Peek.
    Run(produce_);
  }
}

ThreadedIndexSource::~ThreadedIndexSource() {
  {
    std::lock_guard lock(mutex_);
    // Wakes a producer waiting for room; a busy one notices at its next directory. The join below
    // keeps the members alive until it has stopped using them.
    cancelled_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void ThreadedIndexSource::Run(const Producer& produce) {
  std::exception_ptr error;
  try {
    Collector collector(*this);
    produce(collector);
  } catch (const ProducerCancelled&) {
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  // Set under one lock with ended_, so a waiter that sees the end also sees its cause.
  error_ = error;
  ended_ = true;
  changed_.notify_all();
}

const IndexHeader& ThreadedIndexSource::Header() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_ || ended_; });
  if (!started_) {
    if (error_) std::rethrow_exception(error_);
    throw IndexError("旧索引没有开始");
  }
  return header_;
}

// Returns the same directory until Pop. Directories already queued come first, then null for a
// finished index, then the producer's error; a producer that returned without Finished gives an
// incomplete index.
const DirectoryBatch* ThreadedIndexSource::Peek() {
  if (front_) return &*front_;
  if (alone_) {
    DirectoryBatch batch;
    if (!spare_.empty()) {
      batch = std::move(spare_.back());
      spare_.pop_back();
    }
    if (alone_->Take(batch)) {
      front_.emplace(std::move(batch));
      return &*front_;
    }
    if (finished_) return nullptr;
    if (error_) std::rethrow_exception(error_);
    throw IndexError("旧索引不完整");
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || finished_ || ended_; });
  if (!queue_.empty()) {
    front_.emplace(std::move(queue_.front()));
    queue_.pop_front();
    // Must equal what Push added, so moving a batch may not change its Weight.
    queuedBytes_ -= front_->Weight();
    changed_.notify_all();
    return &*front_;
  }
  if (finished_) return nullptr;
  if (error_) std::rethrow_exception(error_);
  throw IndexError("旧索引不完整");
}

void ThreadedIndexSource::Pop() {
  if (!front_) return;
  std::lock_guard lock(mutex_);
  // Needs the lock because Push takes from spare_; at most four batches are kept. The pointer Peek
  // gave is no longer valid after this.
  if (spare_.size() < 4) spare_.push_back(std::move(*front_));
  front_.reset();
}

}  // namespace quorvel
