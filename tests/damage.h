// Listings damaged at random: characters changed, inserted and removed,
// lines dropped and doubled, the text cut short, as a transfer through a
// console or an editor may leave them.
#pragma once

#include <random>
#include <string>

inline std::string damaged(std::string text, std::mt19937& gen)
{
    static const std::string specials = "\n\r \t*-0aFfgZ:`~\x80\x86\xff";
    int edits = 1 + static_cast<int>(gen() % 4);
    for (int e = 0; e < edits; e++) {
        size_t at = gen() % (text.size() + 1);
        char c = specials[gen() % specials.size()];
        switch (gen() % 4) {
        case 0:
            if (at < text.size())
                text[at] = c;
            break;
        case 1:
            text.insert(at, 1, c);
            break;
        case 2:
            if (at < text.size())
                text.erase(at, 1 + gen() % 12);
            break;
        default:  // a line doubled or dropped
            if (at < text.size()) {
                size_t from = text.rfind('\n', at), to = text.find('\n', at + 1);
                if (from != std::string::npos && to != std::string::npos) {
                    std::string line = text.substr(from, to - from);
                    if (gen() % 2)
                        text.insert(from, line);
                    else
                        text.erase(from, to - from);
                }
            }
        }
    }
    if (gen() % 4 == 0)
        text.resize(gen() % (text.size() + 1));
    return text;
}
