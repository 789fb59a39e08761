/*
 * Takes the new launcher's executable out of a verified, gzip-compressed tar held in memory, and
 * checks that those bytes are a program this machine can run. executable_from_archive walks every
 * entry with libarchive. The first entry with an unsafe path, a link, a special file or an
 * oversized declared size refuses the whole archive. Other entries are skipped, and the single
 * top-level "zorvane-launcher" is read into memory by read_entry under the unpacked cap.
 * runnable_here looks only at the leading bytes: a "#!" prefix, or a 64-bit little-endian x86-64
 * ELF header of executable or shared-object type.
 */
#include "shell/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>

#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace shell::updater {

namespace {

// Owns a libarchive read handle and frees it on every return path; copying is deleted so the
// handle is freed exactly once. The handle may be null when allocation fails, which
// executable_from_archive checks before any use.
struct ArchiveReader {
    archive* handle = archive_read_new();
    ~ArchiveReader() {
        if (handle != nullptr) archive_read_free(handle);
    }
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// Why the entry's path is refused, or nothing.
std::optional<std::string> unsafe_path(std::string_view path) {
    if (path.empty()) return "an entry without a name";
    if (path.front() == '/') return fmt::format("the absolute path {}", path);
    // Tests each slash-separated component as a whole. For example, "a/../b" reaches ".." and is
    // refused, while "a..b", "..x" and "a//b" pass. A trailing slash leaves an empty last
    // component and returns nothing.
    for (std::string_view rest = path;;) {
        const std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..") {
            return fmt::format("the path {}, which leaves the archive", path);
        }
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

namespace {

std::string unreadable(ArchiveReader& reader) {
    return fmt::format("the launcher archive cannot be read: {}",
                       archive_error_string(reader.handle));
}

std::string too_large(std::string_view path) {
    return fmt::format("the launcher archive's file {} is larger than 256 MiB", path);
}

// Why the entry at `path` refuses the whole archive (an unsafe path, a link or a special file,
// a size over the limit), or nothing.
std::optional<std::string> refused_entry(archive_entry* entry, const std::string& path) {
    if (auto why = unsafe_path(path)) return fmt::format("the launcher archive holds {}", *why);
    const auto type = archive_entry_filetype(entry);
    // A hard-link entry is refused even when its type reads as regular; symbolic links, devices
    // and pipes fail the type test.
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
        return fmt::format("the launcher archive holds {}, which is not a regular file or folder",
                           path);
    }
    // The declared size is only an early check: an unset or negative size passes here, and
    // read_entry holds the bytes actually read to the same limit.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > kMaxUnpackedBytes) {
        return too_large(path);
    }
    return std::nullopt;
}

// The bytes of the current entry, `path`, up to the unpacked limit.
[[nodiscard]] Result<std::string> read_entry(ArchiveReader& reader, const std::string& path) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        la_ssize_t n = archive_read_data(reader.handle, buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0) return std::unexpected(unreadable(reader));
        // Checked before appending, so the string never grows past kMaxUnpackedBytes; an entry of
        // exactly 256 MiB is still accepted.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxUnpackedBytes) {
            return std::unexpected(too_large(path));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

[[nodiscard]] Result<std::string> executable_from_archive(std::string_view archive) {
    ArchiveReader reader;
    if (reader.handle == nullptr) return std::unexpected(std::string("out of memory"));
    // Only the gzip filter and the tar format are registered, so an archive of another kind fails
    // when it is opened or at its first header.
    archive_read_support_filter_gzip(reader.handle);
    archive_read_support_format_tar(reader.handle);
    // archive_read_open_memory reads straight from the view, so `archive` must outlive every read
    // below; the view does that here.
    if (archive_read_open_memory(reader.handle, archive.data(), archive.size()) != ARCHIVE_OK) {
        return std::unexpected(unreadable(reader));
    }
    std::optional<std::string> executable;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF) break;
        // ARCHIVE_WARN is let through, and that header is then checked like any other; any status
        // other than OK, WARN or EOF ends the extraction.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(unreadable(reader));
        }
        const char* name = archive_entry_pathname(entry);
        // A null pathname becomes "", which refused_entry rejects as an entry without a name.
        const std::string path = name != nullptr ? name : "";
        // Every entry is checked, including those after the executable, so a bad entry anywhere
        // refuses the archive.
        if (auto why = refused_entry(entry, path)) return std::unexpected(std::move(*why));
        // Only the top level counts: "zorvane-launcher" or "./zorvane-launcher" is taken, while
        // "bin/zorvane-launcher" is skipped like any other file.
        const bool wanted =
            archive_entry_filetype(entry) == AE_IFREG &&
            (path == kExecutableName || path == fmt::format("./{}", kExecutableName));
        if (!wanted) {
            archive_read_data_skip(reader.handle);
            continue;
        }
        // A second match, with or without "./", refuses the archive instead of picking one of the
        // two copies.
        if (executable) {
            return std::unexpected(
                fmt::format("the launcher archive holds {} more than once", kExecutableName));
        }
        executable = TRY(read_entry(reader, path));
    }
    if (!executable) {
        return std::unexpected(
            fmt::format("the launcher archive holds no file {} at its top level", kExecutableName));
    }
    return std::move(*executable);
}

[[nodiscard]] Status runnable_here(std::string_view executable) {
    auto refuse = [](std::string_view what) {
        return std::unexpected(fmt::format(
            "the launcher archive's {} is {}, not a program this machine runs (an x86-64 ELF "
            "file or a \"#!\" script)",
            kExecutableName, what));
    };
    // A "#!" prefix is accepted before any other check, whatever follows those two bytes.
    if (executable.starts_with("#!")) return {};
    if (executable.empty()) return refuse("empty");
    if (!executable.starts_with(ELFMAG)) return refuse("neither an ELF file nor a \"#!\" script");
    // The size check keeps the memcpy below in bounds. Copying into a local header avoids reading
    // the string's bytes through a misaligned or aliased pointer.
    if (executable.size() < sizeof(Elf64_Ehdr)) return refuse("an ELF file cut short");
    Elf64_Ehdr header;
    std::memcpy(&header, executable.data(), sizeof header);
    if (header.e_ident[EI_CLASS] != ELFCLASS64) return refuse("a 32-bit ELF file");
    if (header.e_ident[EI_DATA] != ELFDATA2LSB) return refuse("a big-endian ELF file");
    // aarch64 is named in the message because it is the likeliest other machine, for example an
    // archive built for another platform.
    if (header.e_machine != EM_X86_64) {
        return refuse(fmt::format("an ELF file for another machine (e_machine {}{})",
                                  header.e_machine,
                                  header.e_machine == EM_AARCH64 ? ", aarch64" : ""));
    }
    // ET_DYN is admitted because position-independent executables carry that type; relocatable
    // objects and core files are refused.
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
        return refuse(fmt::format("an ELF file that is not a program (e_type {})", header.e_type));
    }
    return {};
}

}  // namespace shell::updater
