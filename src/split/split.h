// The splitter: the input, from the start offset on, into the 16 KB pieces
// xaa, xab, xac, ... in the current directory.
#pragma once

void split_input();
