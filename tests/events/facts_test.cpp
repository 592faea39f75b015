// Rule fact texts: the conversions of names and values, and that awkward values still give
// facts SWI-Prolog reads back with the intended arguments.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "events/facts.h"
#include "events/impexp.h"
#include "fixture.h"

namespace {

// Pins down the text that FactText, ToTerm and TImpExp::EventFact produce for the rules, then
// checks that Prolog understands it. The first tests compare literal strings, so they run on any
// machine. The later round trip builds a fact with FactText, hands it to ReadBack, which pipes it
// through swipl, and compares how the term was read; it is skipped where swipl does not run. The
// last test guards the other side: plain values must not pick up quotes or escapes.
TEST(Facts, TextsAsTheRulesReceiveThem)
{
    struct Case {
        int32_t time;
        const char* type;
        TParameters parameters;
        const char* fact;
    };
    // Names and values are lower-cased, and blanks and brackets become underscores one for one:
    // "Hello World (2)" gives hello_world__2_, with two underscores in a row for the blank and the
    // opening bracket. A decimal comma becomes a point, so "0,25" is written 0.25.
    const Case cases[] = {
        {1500, "Start Speaking", {{"Person", "A"}}, "event_start_speaking(1500, [(person, a)])."},
        {1240, "Output", {{"Camera", "2"}, {"EffectL2", "PIPL2"}, {"PIPL2CenterX", "0,25"}},
         "event_output(1240, [(camera, 2), (effectl2, pipl2), (pipl2centerx, 0.25)])."},
        {0, "Setup", {}, "event_setup(0, [])."},
        {-40, "Output", {}, "event_output(-40, [])."},
        {0, "Slide.Change", {{"V", "1.5"}, {"W", "1,5"}}, "event_slide_change(0, [(v, 1.5), (w, 1.5)])."},
        {0, "T", {{"Title", "Hello World (2)"}}, "event_t(0, [(title, hello_world__2_)])."},
        {0, "T", {{"Empty", ""}}, "event_t(0, [(empty, '')])."},
        {0, "T", {{"File", "C:/data/x.avi"}}, "event_t(0, [(file, 'c:/data/x.avi')])."},
        {0, "T", {{"Size", "[1]"}}, "event_t(0, [(size, '_1_')])."},  // else a variable
        {0, "T", {{"N", "-12"}, {"H", "0x1F"}, {"E", "1e5"}}, "event_t(0, [(n, -12), (h, 0x1f), (e, 1e5)])."},
        {0, "T", {{"Name", "Ærø Ünal"}}, "event_t(0, [(name, ærø_ünal)])."},
    };
    // FactText ends the fact with a newline, which the table leaves out.
    for (const Case& c : cases) EXPECT_EQ(FactText(c.time, c.type, c.parameters), std::string(c.fact) + "\n");
}

TEST(Facts, ToTermOnItsOwn)
{
    EXPECT_EQ(ToTerm("", false), "''");
    // With true the dot turns into an underscore and no quotes are needed; with false, as in the
    // next check, the dot stays and forces quotes.
    EXPECT_EQ(ToTerm("A.B", true), "a_b");
    EXPECT_EQ(ToTerm("A.B", false), "'a.b'");  // unquoted it reads as a dict call
    // The comma becomes a point even though this is no number, and that point then makes the
    // quotes necessary. "3,5" below is a number as a whole and stays bare.
    EXPECT_EQ(ToTerm("x,5", false), "'x.5'");
    EXPECT_EQ(ToTerm("3,5", false), "3.5");
    // In plain characters the input is A\B and the result 'a\\b': Prolog reads a doubled backslash
    // inside quotes as one.
    EXPECT_EQ(ToTerm("A\\B", false), "'a\\\\b'");
}

TEST(Facts, EventFactUsesTheContainersTypeName)
{
    TImpExp container;
    container.AddEvent(7, "Head Move", {{"Camera", "1"}});
    // The event holds its type as an index, so EventFact has to fetch the name "Head Move" from
    // the container's types.
    EXPECT_EQ(container.EventFact(*container.events[0]), "event_head_move(7, [(camera, 1)]).\n");
}

// Runs swipl on the fact and returns how it read it: "functor/arity|arg;arg;..." with
// every pair written as Name=Value (~q), or "error".
std::string ReadBack(const std::string& fact)
{
    const std::filesystem::path file = fixture::WriteFile("fact.pl", fact);
    // The functor is printed with ~w, so its name appears without quotes, while time, names and
    // values use ~q and show their quoting. A list element that is not a pair prints as "bad:",
    // which no expected text contains.
    const std::string goal =
        "read_term(T,[]), functor(T,F,A), format('~w/~w|',[F,A]), arg(1,T,Time), format('~q|',[Time]), "
        "arg(2,T,L), forall(member(P,L), (P=(N,V) -> format('~q=~q;',[N,V]) ; format('bad:~q;',[P]))), halt";
    // The goal sits inside double quotes for the shell, so it must not contain a double quote
    // itself. The final "-t halt" ends swipl when the goal merely fails, where it could otherwise
    // go on to its prompt.
    const std::string command = "swipl -q -g \"catch((" + goal + "),E,(print_message(error,E),format('error'),halt(1)))\" -t halt < " +
                                file.string() + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "no swipl";
    std::string out;
    std::array<char, 512> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // The exit status is not looked at: a read error already shows as "error" in the output and
    // fails the comparison.
    pclose(pipe);
    return out;
}

TEST(Facts, AwkwardValuesReadBackAsOneFact)
{
    if (std::system("swipl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "swipl not installed";
    struct Case {
        const char* type;
        const char* name;
        const char* value;
        const char* read;  // what SWI-Prolog reads, ~q-quoted
    };
    // Numbers stay bare while they fit a double. "1e400" overflows and "1e-400" underflows, so
    // both are quoted as text, but "0.0e999" is plain zero and reads as 0.0. Awkward type names
    // need quotes too, though the functor is shown here without them.
    const Case cases[] = {
        {"Start speaking", "Person", "O'Brien", "event_start_speaking/2|0|person='o\\'brien';"},
        {"T", "Path", "cams\\cam1.avi", "event_t/2|0|path='cams\\\\cam1.avi';"},
        {"T", "Path", "C:\\data\\new", "event_t/2|0|path='c:\\\\data\\\\new';"},
        {"T", "Text", "line one\nline two", "event_t/2|0|text='line_one\\nline_two';"},
        {"T", "Text", "End.\tNext", "event_t/2|0|text='end.\\tnext';"},
        {"T", "Text", "Done.", "event_t/2|0|text='done.';"},
        {"T", "Text", "50%", "event_t/2|0|text='50%';"},
        {"T", "Text", "say \"hi\"", "event_t/2|0|text='say_\"hi\"';"},
        {"T", "Text", "a|b;c", "event_t/2|0|text='a|b;c';"},
        {"T", "Text", "Hello!", "event_t/2|0|text='hello!';"},
        {"T", "Text", " leading", "event_t/2|0|text='_leading';"},
        {"T", "Text", "2nd", "event_t/2|0|text='2nd';"},
        {"T", "File", "slide02.png", "event_t/2|0|file='slide02.png';"},
        {"T", "Mail", "ann@uni.org", "event_t/2|0|mail='ann@uni.org';"},
        {"T", "Back", "`x`", "event_t/2|0|back='`x`';"},
        {"T", "It's", "{x}", "event_t/2|0|'it\\'s'='{x}';"},
        {"T", "Mix", "a/b'c\\d", "event_t/2|0|mix='a/b\\'c\\\\d';"},
        {"T", "Num", "-0,5", "event_t/2|0|num=-0.5;"},
        {"T", "Num", "0.25", "event_t/2|0|num=0.25;"},
        {"T", "Num", "1e400", "event_t/2|0|num='1e400';"},
        {"T", "Num", "-1,5e309", "event_t/2|0|num='-1.5e309';"},
        {"T", "Num", "1e-400", "event_t/2|0|num='1e-400';"},
        {"T", "Num", "0.0e999", "event_t/2|0|num=0.0;"},
        {"T", "Num", "1e300", "event_t/2|0|num=1.0e+300;"},
        {"T", "Op", "-", "event_t/2|0|op=-;"},
        {"T", "Word", "Über", "event_t/2|0|word=über;"},
        {"O'Brien's", "A", "b", "event_o'brien's/2|0|a=b;"},
        {"Slide/Change", "A", "b", "event_slide/change/2|0|a=b;"},
        {"Head-Move", "A", "b", "event_head-move/2|0|a=b;"},
        {"", "A", "b", "event_/2|0|a=b;"},
    };
    for (const Case& c : cases) {
        // The time is fixed at 0 and there is one pair, hence the "/2|0|" in every expected text.
        const std::string fact = FactText(0, c.type, {{c.name, c.value}});
        EXPECT_EQ(ReadBack(fact), c.read) << fact;
    }
}

TEST(Facts, TextsThatAlreadyReadAreUnchanged)
{
    // These parse as they are; the escaping must not touch them.
    const char* values[] = {"pipl2", "0.25", "-3", "a_b", "c:/x/y.avi", "ǆa", "1.5e10"};
    for (const char* value : values) {
        const std::string term = ToTerm(value, false);
        EXPECT_EQ(term.find('\\'), std::string::npos) << value;
        // A value with a slash is rightly quoted, as 'c:/data/x.avi' is in the first table, so for
        // it just the absence of backslashes is checked.
        if (std::string(value).find('/') == std::string::npos) {
            EXPECT_NE(term.front(), '\'') << value;
        }
    }
}

}  // namespace
