// The digest of the bytes that compress writes, made as they go out, to
// hold against the checksum that a session printed for the listed file.
// The digests are libcrypto's; none is computed here.
#pragma once

#include <cstddef>
#include <cstdint>

// The algorithms a checksum line may name, as a set of bits: a digest of 128
// digits without its algorithm's name is SHA-512's or BLAKE2b-512's.
enum digest_algorithm : unsigned {
    md5 = 1,
    sha1 = 2,
    sha224 = 4,
    sha256 = 8,
    sha384 = 16,
    sha512 = 32,
    blake2b512 = 64,
};

constexpr int longest_digest = 64;  // bytes of a SHA-512 or BLAKE2b-512 digest

// A checksum as a line printed it: the algorithms it may be, and its bytes.
struct listed_digest {
    unsigned algorithms;  // 0: none listed
    int length;           // bytes of digest
    unsigned char digest[longest_digest];
};

// Begins a digest of the output for each algorithm the checksum may be;
// false when the library cannot make one (the check is then not made).
bool start_digest(const listed_digest& listed);

// Begins a digest for every algorithm, for a checksum line that may come
// after the listing, where the output cannot be read back for it.
bool start_every_digest();

// Drops the digest, as when the output is written anew.
void stop_digest();

extern bool digesting;  // a digest is being made of the output

// The output's next n bytes; the bytes of n at p times over.
void digest_bytes(const void* p, size_t n);
void digest_copies(const void* p, size_t n, uint64_t times);

// Whether the digest of every byte added equals the one listed, for one of
// the algorithms it may be. Ends the digest.
bool digest_agrees();

// The same for a checksum listed after the digest began.
bool digest_agrees_with(const listed_digest& listed);
