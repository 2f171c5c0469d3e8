// The file layer: capped reads, the INI reader, and the one writer, which replaces a regular
// file in one rename but never destroys what is not one (a device, a pipe, a link).
#include "platform/file_io.h"
#include "platform/ini_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace vorsa {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

bool replace(const std::string& path, const std::string& bytes) {
    FileReplacer file(path);
    return file.write(bytes) && file.commit();
}

class FileIo : public testing::Test {
protected:
    std::string path(const char* name) const {
        return m_dir.filePath(QString::fromUtf8(name)).toStdString();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(m_dir.path().toStdString()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    QTemporaryDir m_dir;
};

TEST_F(FileIo, ReplacesARegularFileWholeAndKeepsItsMode) {
    const std::string target = path("list.txt");
    spit(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(replace(target, "new bytes"));
    EXPECT_EQ(slurp(target), "new bytes");
    EXPECT_EQ(modeOf(target) & 07777, 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"list.txt"});  // no temp file left

    // A new file gets the mode asked for, less the umask.
    const mode_t mask = ::umask(022);
    FileReplacer created(path("new.txt"), FileReplacer::Options{0666, false, 0700});
    ASSERT_TRUE(created.write("x") && created.commit());
    ::umask(mask);
    EXPECT_EQ(modeOf(path("new.txt")) & 07777, 0644u);
}

TEST_F(FileIo, AnUnfinishedWriteLeavesTheOldFile) {
    const std::string target = path("keep.txt");
    spit(target, "old");
    {
        FileReplacer file(target);
        ASSERT_TRUE(file.write("half of it"));
        // Dropped without commit: the new bytes never reach the target.
    }
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"keep.txt"});

    FileReplacer intoMissingFolder(path("no/such/folder/x.txt"));
    EXPECT_FALSE(intoMissingFolder.ok());
    EXPECT_TRUE(intoMissingFolder.failedToOpen());
    FileReplacer ontoFolder(m_dir.path().toStdString());
    EXPECT_FALSE(ontoFolder.ok());
    EXPECT_EQ(ontoFolder.error(), EISDIR);
}

TEST_F(FileIo, ALinkIsFollowedAndStaysALink) {
    fs::create_directory(path("real"));
    const std::string target = path("real/list.txt");
    spit(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    ASSERT_EQ(::symlink("real/list.txt", path("link.txt").c_str()), 0);            // relative
    ASSERT_EQ(::symlink(path("link.txt").c_str(), path("link2.txt").c_str()), 0);  // a chain
    ASSERT_TRUE(replace(path("link2.txt"), "through two links"));
    EXPECT_TRUE(S_ISLNK(modeOf(path("link.txt"))));
    EXPECT_TRUE(S_ISLNK(modeOf(path("link2.txt"))));
    EXPECT_EQ(slurp(target), "through two links");
    EXPECT_EQ(modeOf(target) & 07777, 0604u);

    // A dangling link gets the file it names.
    ASSERT_EQ(::symlink("real/later.txt", path("dangling.txt").c_str()), 0);
    ASSERT_TRUE(replace(path("dangling.txt"), "made"));
    EXPECT_TRUE(S_ISLNK(modeOf(path("dangling.txt"))));
    EXPECT_EQ(slurp(path("real/later.txt")), "made");

    ASSERT_EQ(::symlink("loop-b", path("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", path("loop-b").c_str()), 0);
    FileReplacer loop(path("loop-a"));
    EXPECT_FALSE(loop.ok());
    EXPECT_EQ(loop.error(), ELOOP);
}

TEST_F(FileIo, APipeIsWrittenInPlaceForItsReader) {
    const std::string fifo = path("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reader = std::async(std::launch::async, [&] { return slurp(fifo); });
    FileReplacer file(fifo);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_TRUE(file.inPlace());
    ASSERT_TRUE(file.write("through the pipe\n") && file.commit());
    EXPECT_EQ(reader.get(), "through the pipe\n");
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(names(), std::vector<std::string>{"out.fifo"});
}

TEST_F(FileIo, ADeviceNodeIsWrittenInPlaceNeverReplaced) {
    // The test's own nodes, like /dev/null (1, 3) and /dev/full (1, 7); making one needs root.
    const std::string null = path("null"), full = path("full");
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (not root)";
    EXPECT_TRUE(replace(null, "thrown away"));
    EXPECT_TRUE(S_ISCHR(modeOf(null)));

    FileReplacer file(full);
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file.write(std::string(8192, 'x')) && file.commit());
    EXPECT_EQ(file.error(), ENOSPC);
    EXPECT_TRUE(S_ISCHR(modeOf(full)));
    EXPECT_EQ(names(), (std::vector<std::string>{"full", "null"}));
}

TEST_F(FileIo, CappedReadsTakeOnlyPlainFilesOfTheirSize) {
    spit(path("small"), "12345");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::string out = "stale";
    EXPECT_EQ(readFileCapped(path("small"), 5, out), FileRead::Ok);
    EXPECT_EQ(out, "12345");
    EXPECT_EQ(readFileCapped(path("small"), 4, out), FileRead::TooLarge);
    EXPECT_EQ(out, "");
    EXPECT_EQ(readFileCapped(path("missing"), 9, out), FileRead::Missing);
    EXPECT_EQ(readFileCapped(m_dir.path().toStdString(), 9, out), FileRead::NotAFile);
    // A pipe with no writer would block a plain read for ever.
    EXPECT_EQ(readFileCapped(path("fifo"), 9, out), FileRead::NotAFile);
}

TEST(IniFile, LinesAsEveryReaderSeesThem) {
    struct Case {
        const char* text;
        std::vector<std::string> entries;  // "section|key|value" of every entry
    };
    const Case cases[] = {
        {"[hosts]\ncnp = http://a\n", {"hosts|cnp|http://a"}},
        {"  [ Check ]  \r\n url=x=y \r\n", {" Check |url|x=y"}},
        {"key=before any section\n[s]\nk=v", {"|key|before any section", "s|k|v"}},
        {"[s]\n; c=1\n# d=2\nno equals sign\n=empty key\nk=\n", {"s||empty key", "s|k|"}},
        {"[broken\nk=v\n[]\nk2=v2\n", {"|k|v", "|k2|v2"}},
        {"[Proxy Settings]\nhttpProxy[$e]=http://h 80\n",
         {"Proxy Settings|httpProxy[$e]|http://h 80"}},
        {"\xEF\xBB\xBF[s]\nk=v\n", {"s|k|v"}},  // an editor's byte-order mark
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> entries;
        for (const IniLine& line : parseIni(c.text))
            if (line.kind == IniLine::Entry)
                entries.push_back(line.section + "|" + line.key + "|" + line.value);
        EXPECT_EQ(entries, c.entries) << c.text;
    }
}

}  // namespace
}  // namespace vorsa
