cmake_minimum_required(VERSION 3.25)
# Script mode: every file of the built owner's page (PAGE_DIR) into one
# GResource under /tarvik/admin/, as C source (OUT) with a getter of its own,
# tarvik_admin_page_get_resource(), and no registration at load time.
file(GLOB_RECURSE files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
if(NOT "index.html" IN_LIST files)
  message(FATAL_ERROR "no index.html in the owner's page ${PAGE_DIR}")
endif()
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/tarvik/admin\">\n")
foreach(file IN LISTS files)
  string(APPEND xml "    <file>${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
set(list_file ${OUT}.gresource.xml)
file(WRITE ${list_file} "${xml}")
execute_process(COMMAND ${COMPILER} --sourcedir=${PAGE_DIR} --generate-source --manual-register
                        --c-name=tarvik_admin_page --target=${OUT} ${list_file}
                COMMAND_ERROR_IS_FATAL ANY)
