#include "Resource/FileSystem.h"
#include "Resource/StreamFiles.h"

#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

extern "C" {
#include <lzma/LzmaEnc.h>
}

namespace {

Utils::MemoryStream streamOf(const std::string& text)
{
    Utils::MemoryStream s;
    s.append(text.data(), text.size());
    return s;
}

std::string textOf(const Utils::MemoryStream& s)
{
    return std::string(s.bytes().begin(), s.bytes().end());
}

std::vector<std::string> lines(const std::string& text)
{
    Utils::MemoryStream s = streamOf(text);
    std::vector<std::string> out;
    std::string line;
    for (int i = 0; i < 100 && Utils::readLine(s, line); ++i)
        out.push_back(line);
    return out;
}

TEST(ReadLine, LineEndsCarriageReturnsAndZeroBytes)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(lines("a\r\nb"), (V{"a", "b"}));
    EXPECT_EQ(lines("\r\n"), (V{"\r"}));
    EXPECT_EQ(lines("\n\n"), (V{"", ""}));
    EXPECT_EQ(lines(""), V{});
    // A zero byte ends a line and is stepped over, so reading always ends.
    EXPECT_EQ(lines(std::string("a\0b", 3)), (V{"a", "b"}));
    EXPECT_EQ(lines(std::string("\0\0", 2)), (V{"", ""}));
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_resource_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { Utils::removeDirectoryTree(folder); }
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return folder + "/" + name;
    }
    std::string folder;
};

TEST_F(TempFolder, LoadFileAndRanges)
{
    Utils::MemoryStream s = streamOf("keep");
    EXPECT_FALSE(Utils::loadFile(s, write("empty", "")));
    EXPECT_FALSE(Utils::loadFile(s, folder + "/missing"));
    EXPECT_FALSE(Utils::loadFile(s, folder));  // a folder is no file
    EXPECT_EQ(textOf(s), "keep");
    const std::string path = write("ten", "0123456789");
    ASSERT_TRUE(Utils::loadFile(s, path));
    EXPECT_EQ(textOf(s), "0123456789");
    EXPECT_EQ(s.tell(), 0);
    EXPECT_TRUE(Utils::loadFileRange(s, path, 6, 4));
    EXPECT_EQ(textOf(s), "6789");
    // A range running past the end yields the bytes that exist.
    ASSERT_TRUE(Utils::loadFileRange(s, path, 6, 5));
    EXPECT_EQ(textOf(s), "6789");
    ASSERT_TRUE(Utils::loadFileRange(s, path, 0, 1048576));
    EXPECT_EQ(textOf(s), "0123456789");
    ASSERT_TRUE(Utils::loadFileRange(s, path, 9, INT64_MAX));
    EXPECT_EQ(textOf(s), "9");
    // A range starting at or past the end is refused and leaves the stream.
    struct Refused {
        int64_t offset, length;
    };
    for (Refused r : {Refused{10, 1}, Refused{11, 1}, Refused{11, 0}, Refused{INT64_MAX, 2}, Refused{-1, 2},
                      Refused{2, -1}}) {
        EXPECT_FALSE(Utils::loadFileRange(s, path, r.offset, r.length)) << r.offset << "+" << r.length;
        EXPECT_EQ(textOf(s), "9");
    }
    EXPECT_TRUE(Utils::loadFileRange(s, path, 3, 0));
    EXPECT_EQ(s.size(), 0u);
}

// What the loaders tell a host about a file they could not use: nothing for a
// missing one (the manager calls it "not found"), a reason for everything
// else. A FIFO without a writer is refused at once instead of blocking the
// I/O thread in its open; the read runs on a thread of its own here, so that a
// regression fails instead of hanging the test program.
TEST_F(TempFolder, FilesThatCannotBeUsedSayWhyAndNeverBlock)
{
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, failure;
    };
    for (const Case& c : {Case{folder + "/missing", "(unchanged)"}, Case{folder + "/missing/below", "(unchanged)"},
                          Case{write("empty", ""), "read, but not valid: the file is empty"},
                          Case{folder, "not a regular file"}, Case{fifo, "not a regular file"},
                          Case{"/dev/zero", "not a regular file"}, Case{"/dev/null", "not a regular file"}}) {
        for (const bool range : {false, true}) {
            SCOPED_TRACE(c.path + (range ? " (range)" : ""));
            auto read = std::async(std::launch::async, [&] {
                Utils::MemoryStream s = streamOf("keep");
                std::string failure = "(unchanged)";
                const bool ok = range ? Utils::loadFileRange(s, c.path, 0, 16, &failure)
                                      : Utils::loadFile(s, c.path, &failure);
                return std::make_pair(ok || textOf(s) != "keep", failure);
            });
            if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // Unblock the stuck open so that the thread can end.
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                ADD_FAILURE() << "the read blocked";
                read.wait();
                if (writer >= 0)
                    close(writer);
                continue;
            }
            const auto result = read.get();
            EXPECT_FALSE(result.first);
            EXPECT_EQ(result.second, c.failure);
        }
    }
}

TEST_F(TempFolder, SaveFileReplacesAtomicallyAndReportsFailure)
{
    const std::string path = write("f", "old contents");
    Utils::MemoryStream s = streamOf("new");
    ASSERT_TRUE(Utils::saveFile(s, path));
    Utils::MemoryStream back;
    ASSERT_TRUE(Utils::loadFile(back, path));
    EXPECT_EQ(textOf(back), "new");
    EXPECT_FALSE(Utils::saveFile(s, folder + "/no/such/folder/f"));
    std::vector<Utils::DirectoryEntry> entries;
    ASSERT_TRUE(Utils::listDirectory(folder, entries));
    EXPECT_EQ(entries.size(), 1u);  // no temporary file left behind
}

TEST_F(TempFolder, RemoveDirectoryTreeLeavesLinkTargets)
{
    const std::string outside = folder + "/outside";
    ASSERT_TRUE(Utils::createDirectory(outside));
    write("outside/keep", "k");
    Utils::createDirectories(folder + "/tree/a/b", true);
    write("tree/a/b/file", "x");
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/tree/a/link").c_str()), 0);
    chmod((folder + "/tree/a/b/file").c_str(), 0444);
    EXPECT_TRUE(Utils::removeDirectoryTree(folder + "/tree"));
    EXPECT_FALSE(Utils::exists(folder + "/tree"));
    EXPECT_TRUE(Utils::exists(outside + "/keep"));
    EXPECT_FALSE(Utils::removeDirectoryTree(folder + "/tree"));
}

TEST(PathTexts, SplitReplaceSeparator)
{
    EXPECT_EQ(Utils::split("/a//b\\c/", "/\\"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Utils::replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(Utils::replaceAll("x", "", "y"), "x");
    EXPECT_EQ(Utils::ensureTrailingSeparator("p"), "p/");
    EXPECT_EQ(Utils::ensureTrailingSeparator(""), "");
}

std::string zlibOf(const std::string& text)
{
    uLongf length = compressBound(text.size());
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(length);
    return out;
}

void* encAlloc(void*, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}
void encFree(void*, void* address)
{
    std::free(address);
}

std::string lzmaBlobOf(const std::string& text)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = 1 << 16;
    ISzAlloc alloc = {&encAlloc, &encFree};
    std::string out(text.size() + 1024, '\0');
    SizeT outLength = out.size();
    Byte encodedProps[LZMA_PROPS_SIZE];
    SizeT propsLength = LZMA_PROPS_SIZE;
    EXPECT_EQ(LzmaEncode(reinterpret_cast<Byte*>(&out[0]), &outLength, reinterpret_cast<const Byte*>(text.data()),
                         text.size(), &props, encodedProps, &propsLength, 0, nullptr, &alloc, &alloc),
              SZ_OK);
    std::string blob = "LZMA";
    const uint32_t p = static_cast<uint32_t>(propsLength);
    blob.append(reinterpret_cast<const char*>(&p), 4);
    blob.append(reinterpret_cast<const char*>(encodedProps), propsLength);
    blob.append(out, 0, outLength);
    return blob;
}

TEST(InflateBlob, ZlibAndLzmaForms)
{
    const std::string text(5000, 'q');
    for (const std::string& blob : {zlibOf(text), lzmaBlobOf(text)}) {
        Utils::MemoryStream source = streamOf("xx" + blob);
        source.seek(2, 0);
        Utils::MemoryStream out;
        ASSERT_TRUE(Utils::inflateBlob(source, out, blob.size(), text.size()));
        EXPECT_EQ(textOf(out), text);
        EXPECT_EQ(source.tell(), 2);
        // Finish-any: a shorter stated size takes just that many bytes.
        if (blob.compare(0, 4, "LZMA") == 0) {
            ASSERT_TRUE(Utils::inflateBlob(source, out, blob.size(), 10));
            EXPECT_EQ(textOf(out), text.substr(0, 10));
        } else {
            EXPECT_FALSE(Utils::inflateBlob(source, out, blob.size(), 10));
        }
        // A container claiming more bytes than the source holds is refused.
        EXPECT_FALSE(Utils::inflateBlob(source, out, blob.size() + 1, text.size()));
    }
}

TEST(InflateBlob, MalformedBlobsFail)
{
    Utils::MemoryStream out;
    const auto fails = [&](const std::string& blob, uint64_t size) {
        Utils::MemoryStream source = streamOf(blob);
        return !Utils::inflateBlob(source, out, blob.size(), size);
    };
    EXPECT_TRUE(fails("LZMA", 10));                                  // four bytes: the zlib path
    EXPECT_TRUE(fails(std::string("LZMA\xff\xff\xff\x7f", 8), 10));  // properties past the end
    EXPECT_TRUE(fails(std::string("LZMA\x05\0\0\0\xff\0\0\0\0", 13), 10));  // bad properties
    EXPECT_TRUE(fails("garbage bytes", 10));
    EXPECT_TRUE(fails(zlibOf("abc"), Utils::kMaxBlobBytes + 1));
}

} // namespace
