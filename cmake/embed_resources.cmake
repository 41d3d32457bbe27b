# cmake -DOUT=file.cpp -DFILES=a.png;b.jpg -P embed_resources.cmake
# Writes the table of named pictures: one byte array per file, then the
# name table and the lookup.
cmake_minimum_required(VERSION 3.25)
find_program(XXD xxd REQUIRED)
set(_body "// Generated from resources/ at build time; do not edit.\n")
string(APPEND _body "#include <cstring>\n#include <strings.h>\n#include \"common/resources.h\"\n\nnamespace {\n")
set(_table "")
set(_names "")
set(_i 0)
foreach(f IN LISTS FILES)
  get_filename_component(_name ${f} NAME_WE)
  string(TOUPPER "${_name}" _key)
  if(_key IN_LIST _names)
    message(FATAL_ERROR "Two pictures named ${_name} (names ignore case)")
  endif()
  list(APPEND _names "${_key}")
  execute_process(COMMAND ${XXD} -i INPUT_FILE ${f} OUTPUT_VARIABLE _hex COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND _body "const unsigned char kData${_i}[] = {\n${_hex}};\n")
  string(APPEND _table "    {\"${_key}\", {kData${_i}, sizeof kData${_i}}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
if(_i EQUAL 0)
  message(FATAL_ERROR "No pictures to embed")
endif()
string(APPEND _body "\nstruct Entry {\n    const char* name;\n    ResourceBlob blob;\n};\n\n")
string(APPEND _body "const Entry kTable[] = {\n${_table}};\n\n")
string(APPEND _body [=[
} // namespace

const ResourceBlob* FindResource(const char* name)
{
    if (name == nullptr) return nullptr;
    for (const Entry& e : kTable)
        if (strcasecmp(e.name, name) == 0) return &e.blob;
    return nullptr;
}
]=])
file(WRITE ${OUT}.tmp "${_body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
