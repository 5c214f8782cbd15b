// asset_packer: turns a built front-end folder into a C++ source file holding
// an asset table (src/app_context/asset_table.hpp).
// Usage: asset_packer INPUT_DIR OUTPUT_CPP FUNCTION_NAME [--cache DIR] [--depfile FILE]
//   --cache DIR     keeps generated sources by content in DIR, shared by build trees.
//   --depfile FILE  lists the folder's directories and files as OUTPUT_CPP's inputs.
// OUTPUT_CPP is left untouched when it already holds the table of this content,
// so that nothing that compiles it is rebuilt.
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/asset_packer/file_io.hpp"
#include "tools/asset_packer/content_key.hpp"
#include "tools/asset_packer/depfile.hpp"
#include "tools/asset_packer/packed_cache.hpp"
#include "tools/asset_packer/table_source.hpp"
#include "tools/asset_packer/web_root.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: asset_packer INPUT_DIR OUTPUT_CPP FUNCTION_NAME [--cache DIR] [--depfile FILE]\n";

struct Arguments {
    fs::path input;
    fs::path output;
    std::string function;
    std::optional<fs::path> cache;
    std::optional<fs::path> depfile;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments args;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cache" && i + 1 < argc) {
            args.cache = fs::path(argv[++i]);
        } else if (arg == "--depfile" && i + 1 < argc) {
            args.depfile = fs::path(argv[++i]);
        } else if (arg.starts_with("--")) {
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3) return std::nullopt;
    args.input = positional[0];
    args.output = positional[1];
    args.function = positional[2];
    return args;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse(argc, argv);
    if (!args) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        const auto web_root = asset_packer::read_web_root(args->input);
        const std::string key = asset_packer::content_key(web_root.files, ASSET_PACKER_GENERATOR, args->function);
        if (first_line(args->output) != asset_packer::table_source_first_line(key)) {
            auto make = [&] { return asset_packer::table_source(web_root.files, args->function, key); };
            const std::string source = args->cache ? asset_packer::cached_source(*args->cache, key, make) : make();
            asset_packer::write_file_atomically(args->output, source);
        }
        if (args->depfile) {
            asset_packer::write_file_atomically(*args->depfile,
                                                asset_packer::depfile_text(args->output, web_root.inputs));
        }
    } catch (const std::exception& e) {
        std::cerr << "asset_packer: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
