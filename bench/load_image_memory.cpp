// Peak resident memory of loading one image: constructs the controller, reserves
// all buffers, loads a 1 MiB image and prints the process's peak RSS.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "controller/download.h"

namespace {

constexpr std::size_t kImageSize = 1024 * 1024;

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

// Written in small pieces so that making the file does not raise the peak itself.
void write_random_image(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(12345);
    char chunk[4096];
    for (std::size_t done = 0; done < kImageSize; done += sizeof(chunk)) {
        for (char& byte : chunk) byte = static_cast<char>(random());
        out.write(chunk, sizeof(chunk));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path path =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / "qx_bench_load_image_1MiB.bin";
    if (argc <= 1) write_random_image(path);

    const long before = peak_rss_kib();
    qx::Download download;
    if (!download.allocate_work_buffers()) {
        std::fprintf(stderr, "allocate_work_buffers failed\n");
        return 2;
    }
    qx::FileEntry entry;
    entry.file_startAddr = 0x11000;
    if (download.load_image(path.string(), nullptr, entry) != 1) {
        std::fprintf(stderr, "load_image failed: %s\n", path.string().c_str());
        return 2;
    }
    const long after = peak_rss_kib();
    if (argc <= 1) std::filesystem::remove(path);

    std::printf("image: %zu bytes, file_length %u, crc 0x%08x\n", kImageSize,
                download.m_file_list.at(0).file_length, download.m_file_list.at(0).file_crc);
    std::printf("peak RSS before construction: %ld KiB\n", before);
    std::printf("peak RSS after load_image:    %ld KiB (%.1f MiB)\n", after, after / 1024.0);
    std::printf("growth: %ld KiB\n", after - before);
    return 0;
}
