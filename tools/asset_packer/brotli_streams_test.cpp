/*
 * Checks that brotli_streams returns one decodable stream per input, matched to its input by
 * position, and no streams for no inputs. Each stream is decoded with the Brotli one-shot decoder
 * into a buffer of the input's known size.
 */
#include "tools/asset_packer/brotli_streams.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace asset_packer {
namespace {

std::string decompressed(const std::string& stream, std::size_t size) {
    std::string out(size, '\0');
    // out_size goes in as the buffer's capacity and comes back as the number of bytes written, so
    // a stream that decodes to more than `size` bytes fails the success check.
    std::size_t out_size = out.size();
    const auto result =
        BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &out_size,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(out_size);
    return out;
}

TEST(BrotliStreams, EachInputGetsItsOwnStreamInInputOrder) {
    // Sizes out of order, so the largest-first schedule differs from the input order.
    std::vector<std::string> plains{"small", std::string(200000, 'x') + "end", "", "mid " + std::string(5000, 'y')};
    for (int i = 0; i < 40; ++i) plains.push_back("file " + std::to_string(i));
    const std::vector<std::string_view> views(plains.begin(), plains.end());

    const auto streams = brotli_streams(views);
    ASSERT_EQ(streams.size(), plains.size());
    for (std::size_t i = 0; i < plains.size(); ++i) {
        EXPECT_EQ(decompressed(streams[i], plains[i].size()), plains[i]) << i;
    }
    // 200000 repeated bytes squeezed below 1000 shows that stream 1 is actually compressed.
    EXPECT_LT(streams[1].size(), 1000u);
}

TEST(BrotliStreams, NoInputsNoStreams) { EXPECT_TRUE(brotli_streams({}).empty()); }

}  // namespace
}  // namespace asset_packer
