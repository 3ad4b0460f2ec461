/*
 * Feeds the output to one libcrypto context for each algorithm that a checksum may stand for, and
 * compares the results with the bytes listed. A digest runs from start_digest through digest_bytes
 * to digest_agrees or digest_agrees_with, which end it. The first in_use entries of contexts and
 * algorithm_of belong together; stopping only resets that count, so the contexts are kept for the
 * next digest.
 */
#include "compress/digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>

#ifndef MORVEL_LIBCRYPTO
#error "MORVEL_LIBCRYPTO must name libcrypto's shared library"
#endif

bool digesting;

namespace {

// At most every algorithm at once; the contexts are made once a run, before
// the first byte.
constexpr int most_at_once = 7;
EVP_MD_CTX* contexts[most_at_once];
unsigned algorithm_of[most_at_once];  // the algorithm of each context in use
int in_use;
listed_digest wanted;

// libcrypto is opened when the first digest is begun, not with the
// program: loading and binding it takes every run a millisecond or more,
// and most runs check no checksum. Its functions, as evp.h declares them.
struct crypto_library {
    // tried is set before the library is opened, so a failure is remembered and not attempted
    // again; ready means that every function was found.
    bool tried, ready;
    EVP_MD_CTX* (*ctx_new)();
    int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    int (*update)(EVP_MD_CTX*, const void*, size_t);
    int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*);
    const EVP_MD* (*algorithms[most_at_once])();  // by the algorithms' bits, md5 first
};
crypto_library crypto;

template <typename F>
bool look_up(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

bool open_crypto()
{
    if (crypto.tried)
        return crypto.ready;
    crypto.tried = true;
    void* library = dlopen(MORVEL_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    // The order must follow the bits of digest_algorithm, since algorithm() takes entry i for bit
    // 1 << i: sha256 is 8, so entry 3.
    static const char* const names[most_at_once] = {"EVP_md5",       "EVP_sha1",   "EVP_sha224",
                                                    "EVP_sha256",    "EVP_sha384", "EVP_sha512",
                                                    "EVP_blake2b512"};
    bool found = look_up(library, "EVP_MD_CTX_new", crypto.ctx_new) &&
                 look_up(library, "EVP_DigestInit_ex", crypto.init) &&
                 look_up(library, "EVP_DigestUpdate", crypto.update) &&
                 look_up(library, "EVP_DigestFinal_ex", crypto.final);
    for (int i = 0; i < most_at_once && found; i++)
        found = look_up(library, names[i], crypto.algorithms[i]);
    crypto.ready = found;
    return found;
}

const EVP_MD* algorithm(unsigned bit)
{
    for (int i = 0; i < most_at_once; i++)
        if (bit == 1u << i)
            return crypto.algorithms[i]();
    return nullptr;
}

}  // namespace

bool start_digest(const listed_digest& listed)
{
    stop_digest();
    wanted = listed;
    if (!open_crypto())
        return false;
    for (unsigned bit = 1; bit <= blake2b512 && in_use < most_at_once; bit <<= 1) {
        if ((listed.algorithms & bit) == 0)
            continue;
        const EVP_MD* md = algorithm(bit);
        if (contexts[in_use] == nullptr)
            contexts[in_use] = crypto.ctx_new();
        // One algorithm that cannot be started gives up the whole set, so a digest never runs with
        // only some of the candidates.
        if (md == nullptr || contexts[in_use] == nullptr ||
            crypto.init(contexts[in_use], md, nullptr) != 1) {
            stop_digest();
            return false;
        }
        algorithm_of[in_use] = bit;
        in_use++;
    }
    // A checksum that names no algorithm starts nothing and returns false, as a failure does.
    digesting = in_use > 0;
    return digesting;
}

bool start_every_digest()
{
    // The length stays 0, which no digest made can match, so the result has to be asked of
    // digest_agrees_with and not of digest_agrees.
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
        crypto.update(contexts[i], p, n);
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
        // Contexts of other algorithms are passed over without being finished. The length is
        // compared before memcmp, so that only bytes the checksum filled are read. SHA-512 and
        // BLAKE2b-512 both give 64 bytes, and either one matching is enough.
        if ((algorithm_of[i] & listed.algorithms) != 0 &&
            crypto.final(contexts[i], made, &length) == 1 &&
            static_cast<int>(length) == listed.length && memcmp(made, listed.digest, length) == 0)
            agrees = true;
    }
    // A finished context takes no more bytes until it is initialised again, so a second question
    // without a new start finds no context and answers false.
    stop_digest();
    return agrees;
}
