# The manual page for one prefix: the page's @PREFIX@ replaced, compressed as Debian wants it
# (gzip -9 with no name or time in the header).
#   cmake -DPAGE=<merrow.1.in> -DPREFIX=<prefix> -DOUTPUT=<merrow.1.gz> -P manual_page.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${PAGE}" text)
string(REPLACE "@PREFIX@" "${PREFIX}" text "${text}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}.page" "${text}")
execute_process(COMMAND gzip -9nc "${OUTPUT}.page" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE gzip_failed)
file(REMOVE "${OUTPUT}.page")
if(gzip_failed)
  message(FATAL_ERROR "gzip of the manual page failed: ${gzip_failed}")
endif()
