// The self-update service's own rules: semantic versions (the reader it shares with the
// publisher), RFC 3339 dates, the endpoint template, the archive's contents and the replacement
// of the executable; and the minisign format.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "platform/util/semver.hpp"
#include "shell/minisign.hpp"
#include "shell/updater.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::updater;
using test_support::read_file;
using test_support::write_file;
using util::parse_semver;

// The accepted list ends with the largest 64-bit unsigned number and the refused list has that
// number plus one, so each core number must fit in 64 bits. The refusals show the other rules:
// exactly three core numbers, no "v" prefix, no leading zeros in core numbers or numeric
// prerelease identifiers, no empty identifiers or trailing '-' or '+', no '_' in build metadata,
// and no surrounding whitespace.
TEST(SemVer, OnlyWholeSemanticVersionsParse) {
    for (const char* text : {"0.6.5", "1.0.0-rc.1", "1.0.0-alpha-1.0a", "1.0.0+build.001",
                             "1.0.0-0.3.7+sha.5114f85", "18446744073709551615.0.0"}) {
        EXPECT_TRUE(parse_semver(text)) << text;
    }
    for (const char* text :
         {"", "1.0", "v0.7.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
          "1.0.0+a_b", " 1.0.0", "1.0.0 ", "18446744073709551616.0.0", "1.-1.0"}) {
        EXPECT_FALSE(parse_semver(text)) << text;
    }
}

TEST(SemVer, PrecedenceFollowsTheSpecification) {
    // Each lower than the next (semver.org's own list, then the core numbers).
    const std::vector<std::string> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.1",
        "1.0.10",      "1.2.0",         "2.0.0",
    };
    // Only neighbouring entries are compared, so the twelve entries give eleven checks. Together
    // they cover numeric identifiers that compare as numbers (beta.2 < beta.11), alphanumeric
    // identifiers that compare as text, and a prerelease that ranks below its release.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) << "build metadata is ignored";
}

// Lowercase 't' and 'z', leap second 60, fractions and the "-00:00" offset are all accepted. The
// refusals require a 'T' separator, an offset with a colon, at least one fraction digit after a
// '.', and a real calendar date: 2024-02-29 passes but 2025-02-29 does not.
TEST(Rfc3339, DateTimesWithOffsetsAndFractionsOnly) {
    for (const char* text : {"2026-06-01T12:00:00Z", "2026-06-01t12:00:00z",
                             "2024-02-29T23:59:60.123456+05:30", "2026-06-01T00:00:00-00:00"}) {
        EXPECT_TRUE(is_rfc3339(text)) << text;
    }
    for (const char* text : {"", "2026-06-01", "2026-06-01T12:00:00", "2026-06-01 12:00:00Z",
                             "2025-02-29T12:00:00Z", "2026-13-01T12:00:00Z", "2026-06-01T24:00:00Z",
                             "2026-06-01T12:00:00.Z", "2026-06-01T12:00:00+0530", "1 June 2026"}) {
        EXPECT_FALSE(is_rfc3339(text)) << text;
    }
}

// {{target}} becomes linux, {{arch}} becomes x86_64 and {{current_version}} becomes the version
// passed in. {{bundle_type}} is replaced by nothing, so "?b=" is left with no value.
TEST(Endpoint, TemplateIsFilledForThisPlatform) {
    EXPECT_EQ(endpoint_url("https://h/launcher/{{target}}/{{arch}}/latest.json", "0.6.5"),
              "https://h/launcher/linux/x86_64/latest.json");
    EXPECT_EQ(endpoint_url("https://h/{{target}}-{{arch}}/{{current_version}}?b={{bundle_type}}",
                           "0.6.5"),
              "https://h/linux-x86_64/0.6.5?b=");
}

// --- Archives ------------------------------------------------------------------------------

struct TarEntry {
    std::string name{};
    char type = '0';  // ustar type flag: '0' file, '5' folder, '2' symlink, '3' char device
    std::string data{};
    std::uint64_t declared_size = 0;  // the header's size when no data is given
    // The target of a link, written into the header's linkname field. The symlink and hard-link
    // cases use it.
    std::string link{};
};

// One ustar header block; written by hand so that the test can declare any size or type.
std::string ustar_header(const TarEntry& e) {
    // Every byte starts as NUL, so each field that is not written stays zero-filled. put()
    // overwrites in place and never changes the block's length.
    std::string block(512, '\0');
    auto put = [&](std::size_t at, std::string_view text) { block.replace(at, text.size(), text); };
    put(0, e.name);
    put(100, "0000755");
    put(108, "0000000");
    put(116, "0000000");
    // Eleven octal digits followed by the NUL already in the block. For example, "new bytes" gives
    // "00000000011". With no data, declared_size is written instead, so a header can claim a size
    // that the archive never supplies.
    put(124, fmt::format("{:011o}", e.data.empty() ? e.declared_size : e.data.size()));
    put(136, "00000000000");
    put(156, std::string(1, e.type));
    put(157, e.link);
    // The explicit length of 8 keeps the embedded NUL. The literal is split so that "\0" and "00"
    // cannot merge into the single octal escape "\000".
    put(257, std::string_view("ustar\0"
                              "00",
                              8));
    // The checksum is computed with its own field filled with eight spaces, as ustar requires.
    put(148, "        ");
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    // Six octal digits go at offsets 148–153, then a NUL at 154, while offset 155 keeps its space.
    // The largest possible sum, 512 × 255 = 130560, fits in six octal digits.
    put(148, fmt::format("{:06o}", sum));
    block[154] = '\0';
    return block;
}

// Compresses the bytes as a plain gzip stream through libarchive. The raw format writes only the
// single entry's data, so the ustar blocks built here are the whole payload.
std::string gzip(std::string_view data) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_raw(a);
    // The memory writer cannot grow this buffer, so it is given 64 KiB more than the input. Gzip
    // output of these small inputs stays well within that.
    std::vector<char> out(data.size() + 65536);
    std::size_t used = 0;
    archive_write_open_memory(a, out.data(), out.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "tar");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(a, entry);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    // libarchive sets `used` to the number of bytes it actually wrote.
    return {out.data(), used};
}

std::string tar_gz(const std::vector<TarEntry>& entries) {
    std::string tar;
    for (const auto& e : entries) {
        tar += ustar_header(e);
        tar += e.data;
        // Pads the data to a whole number of 512-byte blocks. Nine bytes get 503 bytes of padding.
        // Empty data gets (512 - 0) % 512 = 0, and the outer modulo keeps an exact multiple from
        // gaining a whole block.
        tar.append((512 - e.data.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of the archive.
    tar.append(1024, '\0');
    return gzip(tar);
}

// Three layouts all yield the launcher: a bare name, a "./" prefix next to unrelated files, and a
// nested docs/zorvane-launcher that is skipped because only the top level counts.
TEST(Archive, TheTopLevelLauncherIsTakenAndTheRestIgnored) {
    const std::vector<std::vector<TarEntry>> archives = {
        {{"zorvane-launcher", '0', "new bytes"}},
        {{"./", '5'}, {"./README", '0', "read me"}, {"./zorvane-launcher", '0', "new bytes"}},
        {{"docs/", '5'},
         {"docs/zorvane-launcher", '0', "not this"},
         {"zorvane-launcher", '0', "new bytes"}},
    };
    for (const auto& entries : archives) {
        auto bytes = executable_from_archive(tar_gz(entries));
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, "new bytes");
    }
}

// Each case names the first offending entry. The parent-path case is refused even though a valid
// launcher follows it. "twice" shows that "./zorvane-launcher" and "zorvane-launcher" count as the
// same name. The huge file is one byte over 2^28 and carries no data, so the refusal must come
// from the header's declared size.
TEST(Archive, HostileOrIncompleteArchivesAreRefused) {
    const struct {
        std::string name;
        std::vector<TarEntry> entries;
        std::string error;
    } cases[] = {
        {"parent path",
         {{"../evil", '0', "x"}, {"zorvane-launcher", '0', "new"}},
         "the launcher archive holds the path ../evil, which leaves the archive"},
        {"absolute path",
         {{"/abs", '0', "x"}},
         "the launcher archive holds the absolute path /abs"},
        {"symlink",
         {{"zorvane-launcher", '2', "", 0, "/bin/sh"}},
         "the launcher archive holds zorvane-launcher, which is not a regular file or folder"},
        {"device node",
         {{"dev", '3'}, {"zorvane-launcher", '0', "new"}},
         "the launcher archive holds dev, which is not a regular file or folder"},
        {"hard link",
         {{"zorvane-launcher", '1', "", 0, "other"}},
         "the launcher archive holds zorvane-launcher, which is not a regular file or folder"},
        {"huge file",
         {{"zorvane-launcher", '0', "", (std::uint64_t{256} << 20) + 1}},
         "the launcher archive's file zorvane-launcher is larger than 256 MiB"},
        {"no launcher",
         {{"zorvane", '0', "x"}},
         "the launcher archive holds no file zorvane-launcher at its top level"},
        {"twice",
         {{"zorvane-launcher", '0', "a"}, {"./zorvane-launcher", '0', "b"}},
         "the launcher archive holds zorvane-launcher more than once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = executable_from_archive(tar_gz(c.entries));
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(), c.error);
    }
    // Input that is not gzip is refused with libarchive's own reason appended to a fixed prefix.
    auto garbage = executable_from_archive("not an archive at all");
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("the launcher archive cannot be read: "))
        << garbage.error();
}

// --- The signed version ------------------------------------------------------------------

TEST(SignedVersion, ExactlyOneVersionFieldNamingTheOfferedVersionByteForByte) {
    const struct {
        std::string comment;
        bool holds;
    } cases[] = {
        {"timestamp:1\tfile:a.tar.gz\thashed\tversion:0.6.6", true},
        {"version:0.6.6", true},
        {"hashed\tversion:0.6.6\tnotes:version:0.6.7", true},  // only fields that begin so
        {"timestamp:1\tfile:a.tar.gz\thashed", false},
        {"", false},
        {"version:0.6.7", false},
        {"version:0.6.6 ", false},
        {"version: 0.6.6", false},
        {"version:0.6.6+build.1", false},
        {"Version:0.6.6", false},
        {"version:0.6.6\tversion:0.6.6", false},
        {"version:0.6.6 version:0.6.6", false},  // one field, not the offered text
    };
    // The comment is split into fields only at tabs, and exactly one field may begin with
    // "version:". Its value must equal the offered text byte for byte, so a trailing space, build
    // metadata or a capital letter all fail. A space separates nothing, and a field named "notes"
    // that merely contains "version:" is ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(signed_version_matches(c.comment, "0.6.6").has_value(), c.holds);
    }
    EXPECT_EQ(signed_version_matches("version:0.6.4", "9.9.9").error(),
              "the launcher archive is signed as version \"0.6.4\", but version \"9.9.9\" is "
              "offered");
}

// --- Programs this machine runs -----------------------------------------------------------

std::string elf_header(unsigned char elf_class, unsigned char data, std::uint16_t type,
                       std::uint16_t machine) {
    // Builds a 64-byte ELF64 header with only the identification bytes, e_type at offset 16 and
    // e_machine at offset 18 filled in. memcpy stores both fields in host byte order, which is
    // little-endian on x86-64.
    std::string header(64, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    // EI_CLASS: 2 means 64-bit and 1 means 32-bit.
    header[4] = static_cast<char>(elf_class);
    // EI_DATA: 1 means little-endian and 2 means big-endian.
    header[5] = static_cast<char>(data);
    header[6] = 1;
    std::memcpy(header.data() + 16, &type, 2);
    std::memcpy(header.data() + 18, &machine, 2);
    // Bytes after the header make the program longer than 64 bytes, as a real file would be.
    return header + "the rest of the program";
}

// Both ET_EXEC (2) and ET_DYN (3) count as programs, so position-independent executables pass. A
// bare "#!" is enough for a script, but a leading space is not. Refusals also cover a header cut
// to 40 bytes, a 32-bit or big-endian file, a file for another machine, and relocatable (1) or
// core (4) files. Only e_machine 183 is named in the message.
TEST(Runnable, OnlyX8664ElfProgramsAndScriptsRunHere) {
    for (const std::string& program : {elf_header(2, 1, 2, 62), elf_header(2, 1, 3, 62),
                                       std::string("#!/bin/sh\n"), std::string("#!")}) {
        EXPECT_TRUE(runnable_here(program)) << program;
    }
    const struct {
        std::string program;
        std::string found;
    } refused[] = {
        {"", "empty"},
        {"echo hello\n", "neither an ELF file nor a \"#!\" script"},
        {" #!/bin/sh\n", "neither an ELF file nor a \"#!\" script"},
        {elf_header(2, 1, 2, 62).substr(0, 40), "an ELF file cut short"},
        {elf_header(1, 1, 2, 3), "a 32-bit ELF file"},
        {elf_header(2, 2, 2, 62), "a big-endian ELF file"},
        {elf_header(2, 1, 2, 183), "an ELF file for another machine (e_machine 183, aarch64)"},
        {elf_header(2, 1, 2, 243), "an ELF file for another machine (e_machine 243)"},
        {elf_header(2, 1, 1, 62), "an ELF file that is not a program (e_type 1)"},
        {elf_header(2, 1, 4, 62), "an ELF file that is not a program (e_type 4)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.found);
        auto runs = runnable_here(c.program);
        ASSERT_FALSE(runs);
        EXPECT_EQ(runs.error(), "the launcher archive's zorvane-launcher is " + c.found +
                                    ", not a program this machine runs (an x86-64 ELF file or a "
                                    "\"#!\" script)");
    }
    // The machine's own launcher binary passes.
    EXPECT_TRUE(runnable_here(read_file("/proc/self/exe")));
}

// --- Replacing the executable ----------------------------------------------------------------

TEST(Replace, NewExecutableIsRenamedOverTheOldWithModeExactly0755) {
    test_support::TempDir dir("replace");
    const fs::path exe = dir / "zorvane-launcher";
    write_file(exe, "old");
    ::chmod(exe.c_str(), 06755);  // set-user and set-group bits on the old file
    const fs::path other = dir / "keep";
    write_file(other, "untouched");
    std::ifstream old_open(exe);  // a process that still runs the old file keeps it

    // With umask 077 a newly created file would get at most 0700. Expecting exactly 0755 therefore
    // shows that the mode is set explicitly and that the old set-user and set-group bits are
    // dropped. The umask is restored at once so that later tests are unaffected.
    const mode_t umask = ::umask(077);
    auto replaced = replace_executable(exe, "new bytes");
    ::umask(umask);
    ASSERT_TRUE(replaced) << replaced.error();

    EXPECT_EQ(read_file(exe), "new bytes");
    struct stat st{};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(other), "untouched");
    std::string old_bytes;
    // The stream opened before the replacement still reads "old". This shows that the new file was
    // renamed over the old one rather than written into it.
    std::getline(old_open, old_bytes);
    EXPECT_EQ(old_bytes, "old");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
    // Only the new executable and "keep" remain.
    EXPECT_EQ(left.size(), 2u) << "no temporary file stays behind";
}

// Sets the file's modification time to `age` ago.
void age_file(const fs::path& file, std::chrono::seconds age) {
    // The time is counted back from the filesystem clock's current time.
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

TEST(Replace, LeftoversOfEarlierUpdatesAreRemovedAndNothingElse) {
    using namespace std::chrono_literals;
    test_support::TempDir dir("replace");
    const fs::path exe = dir / "zorvane-launcher";
    // A temporary changed over a minute ago was left by a killed install; a younger one may
    // belong to an install that runs now (zorvane-cmd's, say) and stays.
    const std::string stale = ".zorvane-launcher.0a1b2c3d4e5f.new";
    const std::string fresh = ".zorvane-launcher.5f4e3d2c1b0a.new";
    const std::string previous = ".zorvane-launcher.prev";
    // These names resemble leftovers but do not match the leftover patterns. Each is two hours
    // old, so age alone never makes a file removable.
    const std::vector<std::string> never = {"zorvane-launcher",      ".zorvane-launcher.new",
                                            "zorvane-launcher.prev", ".zorvane-launcher.x.new.txt",
                                            ".other.prev",           "zorvane-launcher.x.new"};
    const struct {
        Sweep sweep;
        std::vector<std::string> removed;
    } cases[] = {
        {Sweep::Temporaries, {stale}},
        {Sweep::TemporariesAndPrevious, {stale, previous}},
    };
    // Every case rewrites all the files, because the previous case removed some of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed.size());
        for (const auto& name : never) {
            write_file(dir / name, "kept");
            age_file(dir / name, 2h);
        }
        // At 61 seconds the stale temporary is just past the one-minute limit.
        for (const auto& name : {stale, previous}) {
            write_file(dir / name, "left");
            age_file(dir / name, 61s);
        }
        write_file(dir / fresh, "running");
        // At 50 seconds the fresh temporary is under the limit and must survive both sweeps.
        age_file(dir / fresh, 50s);

        // The removed paths are returned. Sorting both lists makes the comparison independent of
        // the order they come back in.
        auto removed = remove_leftovers(exe, c.sweep);
        std::ranges::sort(removed);
        std::vector<fs::path> expected;
        for (const auto& name : c.removed) expected.push_back(dir / name);
        std::ranges::sort(expected);
        EXPECT_EQ(removed, expected);
        for (const auto& name : c.removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
        for (const auto& name : never) EXPECT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_TRUE(fs::exists(dir / fresh));
        // The previous executable survives only under Sweep::Temporaries.
        EXPECT_EQ(fs::exists(dir / previous), c.sweep == Sweep::Temporaries);
    }
}

// Makes a folder that not even root can write into (immutable), for as long as it lives.
class ReadOnlyFolder {
public:
    // A non-root user is held back by 0555 permissions. Root ignores permission bits, so for root
    // the immutable flag is set instead.
    explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            made_ = ::chmod(dir.c_str(), 0555) == 0;
            return;
        }
        set_immutable(true);
    }
    // The non-root branch restores 0755 whether or not the chmod worked. Root clears the flag only
    // if it was set. Either way the temporary folder can be deleted afterwards.
    ~ReadOnlyFolder() {
        if (::geteuid() != 0) {
            ::chmod(dir_.c_str(), 0755);
        } else if (made_) {
            set_immutable(false);
        }
    }
    bool made() const { return made_; }

private:
    void set_immutable(bool on) {
        // If the folder cannot be opened, made_ stays false and the test that uses it is skipped.
        int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            // made_ becomes true only when turning the flag on succeeds. Clearing it always leaves
            // made_ false. On a filesystem without this flag the ioctl fails and made_ stays
            // false.
            made_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
        }
        ::close(fd);
    }

    fs::path dir_;
    bool made_ = false;
};

TEST(Replace, FolderThatIsNotWritableChangesNothing) {
    test_support::TempDir dir("replace");
    const fs::path folder = dir / "bin";
    const fs::path exe = folder / "zorvane-launcher";
    write_file(exe, "old");
    {
        ReadOnlyFolder read_only(folder);
        // The test is skipped when neither chmod nor the immutable flag took effect.
        if (!read_only.made()) GTEST_SKIP() << "cannot make a folder read-only here";
        auto replaced = replace_executable(exe, "new");
        ASSERT_FALSE(replaced);
        // The error names the folder rather than the executable.
        EXPECT_EQ(replaced.error(), folder.string() + " is not writable");
    }
    EXPECT_EQ(read_file(exe), "old");
    // Exactly one entry remains, so no temporary file was created inside the read-only folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// --- minisign ------------------------------------------------------------------------------

TEST(Minisign, MalformedKeysAndSignaturesAreRefusedWithTheirReason) {
    // The message includes the base64 decoder's own reason.
    EXPECT_EQ(shell::minisign::parse_public_key("untrusted comment: k\nnot base64!\n").error(),
              "the public key is not base64: Invalid symbol 32, offset 3.");
    // "AAAA" decodes to three bytes, and a public key must decode to exactly 42.
    EXPECT_EQ(shell::minisign::parse_public_key("untrusted comment: k\nAAAA\n").error(),
              "the public key has 3 bytes, not 42");
    // A signature file with fewer than the four listed lines is refused as a whole.
    EXPECT_EQ(shell::minisign::parse_signature("untrusted comment: s\nAAAA\n").error(),
              "the signature is not a minisign signature file (untrusted comment, signature, "
              "trusted comment, global signature)");
    // 74 bytes: a two-byte algorithm tag followed by 72 bytes. The tag "Xx" is unknown, so parsing
    // fails at the algorithm even though every line is present.
    const std::string wrong_algorithm =
        crypto::base64_encode(std::string("Xx") + std::string(72, 'a'));
    EXPECT_EQ(shell::minisign::parse_signature("untrusted comment: s\n" + wrong_algorithm +
                                               "\ntrusted comment: t\n" +
                                               crypto::base64_encode(std::string(64, 'g')) + "\n")
                  .error(),
              "the signature uses an unknown algorithm");
}

}  // namespace
