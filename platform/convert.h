#pragma once
// Text-to-number conversions of the toolkit, independent of the C locale: a German or Czech
// locale never changes how "0.75" reads. Failures throw EConvertError with the toolkit's
// messages, the offending text in place of %s:
//   "'%s' is not a valid integer value", "'%s' is not a valid floating point value".

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A decimal 32-bit integer: surrounding white space, an optional sign, digits; "$" or "0x"
// introduces hexadecimal digits as in the toolkit. Out of range or anything else fails.
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToInt(std::string_view text);  // throws EConvertError
int32_t StrToIntDef(std::string_view text, int32_t fallback);

// A decimal real whose decimal mark is decimalMark: surrounding white space, an optional
// sign, digits with at most one mark (at least one digit), an optional exponent "e"/"E".
// Values beyond the range of double fail.
bool TryStrToFloat(std::string_view text, double& value, char decimalMark = '.');
double StrToFloat(std::string_view text, char decimalMark = '.');  // throws EConvertError

// The parameter convention: "." and "," both act as the decimal mark ("0.75", "0,75").
// Throws EConvertError naming text as given.
double StrToFloatPointOrComma(std::string_view text);

// The C library's strtod in the C locale, limited to plain decimal numbers: leading white
// space skipped, then as much of the text as forms a number; 0 when none does.
double LeadingFloat(std::string_view text);

// Exact error messages, for callers that fail on their own checks.
std::string IntegerErrorMessage(std::string_view text);
std::string FloatErrorMessage(std::string_view text);

}  // namespace platform
