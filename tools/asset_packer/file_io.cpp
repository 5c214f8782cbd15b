/*
 * Reads whole files in binary mode, and replaces files by writing a temporary sibling and renaming
 * it over the target.
 */
#include "tools/asset_packer/file_io.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace asset_packer {

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

void write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
    // The process id keeps writers of the same file in different processes apart.
    const std::filesystem::path temporary = file.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // flush also reports a failed open or write. The partial temporary is removed before
        // throwing, so it does not linger beside the target.
        if (!out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    // The temporary sits in the target's directory, so the rename replaces the target in one step.
    // It throws std::filesystem::filesystem_error on failure.
    std::filesystem::rename(temporary, file);
}

}  // namespace asset_packer
