// The SHA-256 that the golden outputs are hashed with, on the standard test messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/cases/sha256.h"

namespace {

struct Vector {
    std::string message;
    size_t repeat;  // the message is added this many times, in pieces of `piece` bytes
    size_t piece;
    const char *digest;
};

TEST(Sha256, StandardVectors)
{
    const Vector vectors[] = {
        {"", 1, 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, 5,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a", 1000000, 1, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(1000, 'a'), 1000, 1000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'x'), 1, 64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Vector &v : vectors) {
        cases::Sha256 h;
        for (size_t r = 0; r < v.repeat; ++r) {
            for (size_t at = 0; at < v.message.size(); at += v.piece)
                h.Add(v.message.data() + at, std::min(v.piece, v.message.size() - at));
        }
        EXPECT_EQ(h.HexDigest(), v.digest) << v.message.substr(0, 20) << " x " << v.repeat;
    }
}

}  // namespace
