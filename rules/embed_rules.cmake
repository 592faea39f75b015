# Makes a text constant of a Prolog source, kept as it is written, so that the engine's
# messages about the built-in text give the source's own line numbers.
# Usage: cmake -DINPUT=montavo.pl -DOUTPUT=builtin_rules.h -DNAME=kBuiltInRuleBase
#              -P embed_rules.cmake
file(READ ${INPUT} text)
string(FIND "${text}" ")MONTAVO_RULES\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
get_filename_component(source_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
  "#pragma once\n"
  "// Generated from rules/${source_name} by rules/embed_rules.cmake; do not edit.\n"
  "inline constexpr char ${NAME}[] = R\"MONTAVO_RULES(${text})MONTAVO_RULES\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
