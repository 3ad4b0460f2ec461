#include "compress/digest.h"

#include <openssl/evp.h>

#include <cstring>

bool digesting;

namespace {

// At most every algorithm at once; the contexts are made once a run, before
// the first byte.
constexpr int most_at_once = 7;
EVP_MD_CTX* contexts[most_at_once];
unsigned algorithm_of[most_at_once];  // the algorithm of each context in use
int in_use;
listed_digest wanted;

const EVP_MD* algorithm(unsigned bit)
{
    switch (bit) {
    case md5:
        return EVP_md5();
    case sha1:
        return EVP_sha1();
    case sha224:
        return EVP_sha224();
    case sha256:
        return EVP_sha256();
    case sha384:
        return EVP_sha384();
    case sha512:
        return EVP_sha512();
    case blake2b512:
        return EVP_blake2b512();
    default:
        return nullptr;
    }
}

}  // namespace

bool start_digest(const listed_digest& listed)
{
    stop_digest();
    wanted = listed;
    for (unsigned bit = 1; bit <= blake2b512 && in_use < most_at_once; bit <<= 1) {
        if ((listed.algorithms & bit) == 0)
            continue;
        const EVP_MD* md = algorithm(bit);
        if (contexts[in_use] == nullptr)
            contexts[in_use] = EVP_MD_CTX_new();
        if (md == nullptr || contexts[in_use] == nullptr ||
            EVP_DigestInit_ex(contexts[in_use], md, nullptr) != 1) {
            stop_digest();
            return false;
        }
        algorithm_of[in_use] = bit;
        in_use++;
    }
    digesting = in_use > 0;
    return digesting;
}

bool start_every_digest()
{
    listed_digest every = {};
    every.algorithms = md5 | sha1 | sha224 | sha256 | sha384 | sha512 | blake2b512;
    return start_digest(every);
}

void stop_digest()
{
    in_use = 0;
    digesting = false;
}

void digest_bytes(const void* p, size_t n)
{
    for (int i = 0; i < in_use; i++)
        EVP_DigestUpdate(contexts[i], p, n);
}

void digest_copies(const void* p, size_t n, uint64_t times)
{
    for (uint64_t t = 0; t < times; t++)
        digest_bytes(p, n);
}

bool digest_agrees() { return digest_agrees_with(wanted); }

bool digest_agrees_with(const listed_digest& listed)
{
    bool agrees = false;
    for (int i = 0; i < in_use; i++) {
        unsigned char made[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if ((algorithm_of[i] & listed.algorithms) != 0 &&
            EVP_DigestFinal_ex(contexts[i], made, &length) == 1 &&
            static_cast<int>(length) == listed.length && memcmp(made, listed.digest, length) == 0)
            agrees = true;
    }
    stop_digest();
    return agrees;
}
