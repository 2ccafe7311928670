# cmake -DINPUT=file -DOUTPUT=header -DNAME=kSymbol -P embed_asset.cmake
# Writes the bytes of INPUT as `constexpr unsigned char NAME[]` into OUTPUT,
# so that the program serves the file from memory.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT} by embed_asset.cmake; do not edit.\n"
     "#pragma once\nconstexpr unsigned char ${NAME}[] = {\n  ${bytes}\n};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
