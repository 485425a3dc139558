#include "archive/entry_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/testutil.h"
#include "tests/zip_reader.h"

namespace veskalpkg::archive {
namespace {

// Data read in pieces, counting what was read.
class CountingSource : public EntrySource {
  public:
    CountingSource(const std::string& data, std::uint64_t& read) : data_(data), read_(read) {}
    std::uint64_t expectedSize() const override { return data_.size(); }
    Result<size_t> read(char* buffer, size_t capacity) override {
        // Short pieces: the chunks must not depend on how the data comes.
        const size_t n = data_.copy(buffer, std::min<size_t>(capacity, 40000), at_);
        at_ += n;
        read_ += n;
        return n;
    }

  private:
    const std::string& data_;
    size_t at_ = 0;
    std::uint64_t& read_;
};

class FailingSource : public EntrySource {
  public:
    std::uint64_t expectedSize() const override { return 1 << 20; }
    Result<size_t> read(char*, size_t) override { return Error("read failed"); }
};

// What a sink was given, entry by entry, and how far reading was ahead of it.
struct Recorded {
    EntryRecord record;  // as end() gave it
    Method begun = Method::stored;
    std::string data;  // as the archive holds it
    bool crcsRight = true;
};

class RecordingSink : public EntrySink {
  public:
    explicit RecordingSink(const std::uint64_t& read) : read_(read) {}

    Result<void> begin(const EntryRecord& entry) override {
        entries.push_back({});
        entries.back().begun = entry.method;
        return {};
    }
    Result<void> write(std::string_view data, std::uint32_t crc) override {
        entries.back().data += data;
        entries.back().crcsRight &= crc == crc32Update(0, data);
        handedOut_ += data.size();
        mostAhead = std::max(mostAhead, read_ - std::min(read_, handedOut_));
        return {};
    }
    Result<void> end(const EntryRecord& entry) override {
        entries.back().record = entry;
        return {};
    }

    std::vector<Recorded> entries;
    std::uint64_t mostAhead = 0;  // bytes read but not yet handed out, at most

  private:
    const std::uint64_t& read_;
    std::uint64_t handedOut_ = 0;
};

std::string textOf(size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "word" + std::to_string(i % 5000) + ' ';
    text.resize(size);
    return text;
}

struct Input {
    std::string name;
    std::string data;
    Method asked;
    Method expected;  // by the rule on the first chunk
};

// Entries of every kind: the first chunk alone decides (compressible data
// after an incompressible first chunk is stored, and the reverse deflated),
// data that ends on a chunk's end, empty and tiny data, a stored entry asked
// for.
std::vector<Input> inputs() {
    const std::string random = testing::incompressibleBytes(3 * kChunkSize);
    const std::string text = textOf(5 * kChunkSize + 999);
    return {
        {"text", text, Method::deflated, Method::deflated},
        {"randomThenText", random.substr(0, kChunkSize) + text, Method::deflated, Method::stored},
        {"textThenRandom", text.substr(0, kChunkSize) + random, Method::deflated, Method::deflated},
        {"wholeChunks", text.substr(0, 2 * kChunkSize), Method::deflated, Method::deflated},
        {"empty", "", Method::deflated, Method::stored},
        {"tiny", "abc", Method::deflated, Method::stored},
        {"small", textOf(20000), Method::deflated, Method::deflated},
        {"storedText", text.substr(0, kChunkSize + 5), Method::stored, Method::stored},
    };
}

std::vector<Recorded> run(const std::vector<Input>& in, size_t threads,
                          std::uint64_t* mostAhead = nullptr) {
    std::uint64_t read = 0;
    RecordingSink sink(read);
    {
        EntryPipeline pipeline(sink, threads);
        for (const Input& i : in) {
            EntryRecord entry;
            entry.name = i.name;
            entry.method = i.asked;
            CountingSource source(i.data, read);
            const Result<void> added = pipeline.add(entry, source);
            EXPECT_TRUE(added.ok()) << added.error().message();
        }
        EXPECT_TRUE(pipeline.flush().ok());
    }
    if (mostAhead) *mostAhead = sink.mostAhead;
    return sink.entries;
}

// Every entry reaches the sink in its order, compressed or not as the rule
// says, with its CRC-32 and sizes; and the bytes are the same for any number of
// threads.
TEST(EntryPipeline, EntriesInOrderTheSameBytesOnAnyNumberOfThreads) {
    const std::vector<Input> in = inputs();
    const std::vector<Recorded> one = run(in, 1);
    ASSERT_EQ(one.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(in[i].name);
        const Recorded& r = one[i];
        EXPECT_EQ(r.record.name, in[i].name);
        EXPECT_EQ(r.begun, in[i].expected);
        EXPECT_EQ(r.record.method, in[i].expected);
        EXPECT_EQ(r.record.method == Method::deflated ? testing::inflateRaw(r.data) : r.data,
                  in[i].data);
        EXPECT_EQ(r.record.crc32, crc32Update(0, in[i].data));
        EXPECT_EQ(r.record.uncompressedSize, in[i].data.size());
        EXPECT_EQ(r.record.compressedSize, r.data.size());
        EXPECT_TRUE(r.crcsRight);
    }
    for (const size_t threads : {2, 4, 7}) {
        const std::vector<Recorded> many = run(in, threads);
        ASSERT_EQ(many.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(many[i].data, one[i].data) << threads << " threads: " << in[i].name;
        }
    }
}

// However large the data, only a few chunks per thread are read ahead of what
// the sink has taken (data that is stored, so that the two compare).
TEST(EntryPipeline, AFewChunksPerThreadInFlight) {
    const std::vector<Input> in = {
        {"big", testing::incompressibleBytes(40 * kChunkSize), Method::deflated, Method::stored}};
    for (const size_t threads : {1, 3}) {
        std::uint64_t mostAhead = 0;
        run(in, threads, &mostAhead);
        EXPECT_LE(mostAhead, (2 * threads + 2) * kChunkSize) << threads;
    }
}

// With the CRC-32 known, a stored entry is read no further than its first
// chunk, and gets the known values; a deflated one is read whole.
TEST(EntryPipeline, AKnownStoredEntryIsReadOnlyAsFarAsItsFirstChunk) {
    const std::string random = testing::incompressibleBytes(3 * kChunkSize);
    const std::string text = textOf(3 * kChunkSize);
    for (const std::string* data : {&random, &text}) {
        std::uint64_t read = 0;
        RecordingSink sink(read);
        EntryPipeline pipeline(sink, 2);
        EntryRecord entry;
        entry.name = "package";
        entry.method = Method::deflated;
        CountingSource source(*data, read);
        ASSERT_TRUE(pipeline.add(entry, source, crc32Update(0, *data)).ok());
        ASSERT_TRUE(pipeline.flush().ok());
        ASSERT_EQ(sink.entries.size(), 1u);
        const Recorded& r = sink.entries[0];
        EXPECT_EQ(r.record.crc32, crc32Update(0, *data));
        EXPECT_EQ(r.record.uncompressedSize, data->size());
        if (data == &random) {
            EXPECT_EQ(r.record.method, Method::stored);
            EXPECT_EQ(read, kChunkSize);
            EXPECT_EQ(r.record.compressedSize, data->size());
            EXPECT_EQ(r.data, "") << "the caller reads a stored entry itself";
        } else {
            EXPECT_EQ(r.record.method, Method::deflated);
            EXPECT_EQ(read, data->size());
            EXPECT_EQ(testing::inflateRaw(r.data), *data);
        }
    }
}

TEST(EntryPipeline, AFailedReadEndsTheEntry) {
    std::uint64_t read = 0;
    RecordingSink sink(read);
    EntryPipeline pipeline(sink, 3);
    FailingSource source;
    const Result<void> r = pipeline.add(EntryRecord{}, source);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "read failed");
}

}  // namespace
}  // namespace veskalpkg::archive
