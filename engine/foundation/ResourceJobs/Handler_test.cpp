#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/ResourceTestSupport.h"
#include "Utils/Inflate.h"
#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using Resource::Handler;

std::vector<uint8_t> zlibOf(const std::string& text)
{
    uLongf size = compressBound(uLong(text.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
    out.resize(size);
    return out;
}

std::vector<uint8_t> sizedBlock(uint32_t stated, const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> out = {uint8_t(stated), uint8_t(stated >> 8), uint8_t(stated >> 16), uint8_t(stated >> 24)};
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

TEST(Handler, NewHandlerDefaults)
{
    Handler h(100);
    EXPECT_EQ(h.getState(), Handler::Idle);
    EXPECT_EQ(h.priority, 1.0f);
    EXPECT_EQ(h.weight, 100);
    EXPECT_EQ(h.memoryBytes(), 128);
    EXPECT_EQ(h.pendingChildren.load(), 0);
    EXPECT_FALSE(h.parent);
    EXPECT_EQ(h.hint(), 1);
    EXPECT_TRUE(h.activate());
    EXPECT_TRUE(h.deactivate());
    EXPECT_FALSE(h.releaseOnRenderThread());
    Resource::Job job;
    EXPECT_EQ(h.process(job), Handler::Done);
    EXPECT_FALSE(h.retrySameSource(job));
    EXPECT_TRUE(h.wantsActivation(nullptr, job));
    h.setState(Handler::Active);
    EXPECT_EQ(h.getState(), Handler::Active);
}

TEST(Handler, DownloadHandlerKeepsBytes)
{
    Resource::DownloadHandler d;
    EXPECT_EQ(d.weight, 100);
    Resource::Job job;
    EXPECT_EQ(d.process(job), Handler::NextSource);
    const char ten[] = "0123456789";
    job.data.append(ten, 10);
    EXPECT_EQ(d.process(job), Handler::Done);
    EXPECT_EQ(d.data.size(), 10u);
    EXPECT_EQ(d.memoryBytes(), 10);
}

TEST(Handler, OnErrorReportsEscapedJsonOrNothing)
{
    ResourceTest::FakeManager manager;
    ResourceTest::FakeHost host;
    auto handler = std::make_shared<Handler>(100);
    handler->onError();  // no job: nothing
    EXPECT_TRUE(host.callbacks.empty());

    Resource::Request r;
    r.url = "http://h/a\"b\\c";
    auto job = manager.load(handler, 7, r);
    job->errorCode = 404;
    handler->onError();
    ASSERT_EQ(host.callbacks.size(), 1u);
    EXPECT_EQ(host.callbacks[0].first, 7);
    EXPECT_EQ(host.callbacks[0].second, "{\"Error\": {\"url\": \"http://h/a\\\"b\\\\c\",\"errorcode\": 404}}");
    // Why the load failed goes along when the manager knows it.
    job->errorCode = 0;
    job->failure = "read, but not valid: \"x\"";
    handler->onError();
    ASSERT_EQ(host.callbacks.size(), 2u);
    EXPECT_EQ(host.callbacks[1].second, "{\"Error\": {\"url\": \"http://h/a\\\"b\\\\c\",\"errorcode\": 0,"
                                        "\"reason\": \"read, but not valid: \\\"x\\\"\"}}");

    // a very long URL is carried whole, not cut in a fixed buffer
    const std::string longUrl(10000, 'x');
    EXPECT_EQ(Resource::errorMessage(longUrl, 5).size(), longUrl.size() + 37);
}

TEST(Handler, DownloadAndQueryRecordsLoadAndCancel)
{
    ResourceTest::FakeManager manager;
    Resource::Request r;
    r.url = "file.bin";
    Resource::Handler* raw = nullptr;
    {
        auto d = Resource::download(3, r);
        ASSERT_TRUE(d->handler);
        raw = d->handler.get();
        ASSERT_EQ(manager.loads.size(), 1u);
        EXPECT_EQ(manager.loads[0].ownerId, 3);
        EXPECT_EQ(manager.loads[0].request.url, "file.bin");
    }
    ASSERT_EQ(manager.cancelled.size(), 1u);
    EXPECT_EQ(manager.cancelled[0], raw);
    {
        auto q = Resource::makeRequest(4, r);
        EXPECT_EQ(q->handler->weight, 100);
    }
    EXPECT_EQ(manager.cancelled.size(), 2u);
}

TEST(Inflate, ToSizeCorruptShortAndImplausible)
{
    const std::string text = "hello hello hello hello";
    const std::vector<uint8_t> z = zlibOf(text);
    std::vector<uint8_t> exact = Utils::inflateToSize(uint32_t(text.size()), z.data(), z.size());
    EXPECT_EQ(std::string(exact.begin(), exact.end()), text);

    std::vector<uint8_t> padded = Utils::inflateToSize(uint32_t(text.size() + 8), z.data(), z.size());
    ASSERT_EQ(padded.size(), text.size() + 8);
    EXPECT_EQ(std::string(padded.begin(), padded.begin() + std::ptrdiff_t(text.size())), text);
    EXPECT_EQ(padded.back(), 0);

    std::vector<uint8_t> corrupt = z;
    corrupt[3] ^= 0x55;
    corrupt[5] ^= 0xAA;
    EXPECT_TRUE(Utils::inflateToSize(uint32_t(text.size()), corrupt.data(), corrupt.size()).empty());
    // too small a destination is a zlib error, not a silent cut
    EXPECT_TRUE(Utils::inflateToSize(4, z.data(), z.size()).empty());
    // a stated size no stream of this length can produce is never allocated
    EXPECT_TRUE(Utils::inflateToSize(0xFFFFFFF0u, z.data(), z.size()).empty());
}

TEST(Inflate, SizedBlockForms)
{
    const std::string text = "abcdefgh12345678";
    const std::vector<uint8_t> block = sizedBlock(uint32_t(text.size()), zlibOf(text));

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Utils::inflateSizedBlock(block.data(), block.size(), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);

    std::vector<uint32_t> words;
    ASSERT_TRUE(Utils::inflateSizedBlock(block.data(), block.size(), words));
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], 0x64636261u);  // "abcd" little-endian

    Utils::MemoryStream stream;
    ASSERT_TRUE(Utils::inflateSizedBlock(block.data(), block.size(), stream));
    EXPECT_EQ(stream.size(), text.size());

    std::vector<uint8_t> bad = block;
    bad[6] ^= 0xFF;
    bad[8] ^= 0xFF;
    EXPECT_FALSE(Utils::inflateSizedBlock(bad.data(), bad.size(), stream));
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_FALSE(Utils::inflateSizedBlock(bad.data(), bad.size(), bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(Utils::inflateSizedBlock(block.data(), 3, bytes));
    const std::vector<uint8_t> bomb = sizedBlock(0x7FFFFFFFu, zlibOf(text));
    EXPECT_FALSE(Utils::inflateSizedBlock(bomb.data(), bomb.size(), bytes));
}

TEST(Inflate, JobInflateData)
{
    const std::string text = "entry bytes";
    const std::vector<uint8_t> block = sizedBlock(uint32_t(text.size()), zlibOf(text));
    Resource::Job job;
    job.data.append(block.data(), block.size());
    job.data.seek(5, 0);
    ASSERT_TRUE(job.inflateData());
    EXPECT_EQ(job.data.tell(), 0);
    std::string out;
    job.data.copyTo(out);
    EXPECT_EQ(out, text);

    Resource::Job broken;
    broken.data.append("xxxxxxxx", 8);
    EXPECT_FALSE(broken.inflateData());
    EXPECT_EQ(broken.data.size(), 0u);
}

} // namespace
