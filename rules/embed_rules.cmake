# Makes the built-in rule text constant from the rule base source.
# Whole-line comments (lines that begin with "%") are left out; every other line
# is kept as it is, so the host's clause splitting sees the source's layout.
# Usage: cmake -DINPUT=montavo.pl -DOUTPUT=builtin_rules.h -P embed_rules.cmake
file(READ ${INPUT} source)
# Read as one string (never as a list: the text holds ";" and brackets).
string(PREPEND source "\n")
string(REGEX REPLACE "\n%[^\n]*" "" text "${source}")
string(SUBSTRING "${text}" 1 -1 text)
string(FIND "${text}" ")MONTAVO_RULES\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "#pragma once\n"
  "// Generated from rules/montavo.pl by rules/embed_rules.cmake; do not edit.\n"
  "inline constexpr char kBuiltInRuleBase[] = R\"MONTAVO_RULES(${text})MONTAVO_RULES\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
