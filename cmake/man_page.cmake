# Writes the manual page OUT from the page IN of the source tree, with the
# project's version in its footer: the source's .TH line names the program
# alone ("morvel"), the page that is installed "morvel VERSION".
#
#   cmake -DIN=morvel.1 -DOUT=<build tree>/morvel.1 -DVERSION=1.0 -P man_page.cmake
file(READ "${IN}" page)
string(REGEX REPLACE "\n\\.TH MORVEL 1 ([^ \n]+) \"morvel\" " "\n.TH MORVEL 1 \\1 \"morvel ${VERSION}\" "
       versioned "${page}")
if(versioned STREQUAL page)
  message(FATAL_ERROR "${IN}: no line .TH MORVEL 1 DATE \"morvel\" ... to give the version")
endif()
file(WRITE "${OUT}" "${versioned}")
