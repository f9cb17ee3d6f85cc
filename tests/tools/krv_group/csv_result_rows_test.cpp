// The CSV result rows of one response, written from a single pass over its
// bytes: each case is a response of a shape the rows must read as a parsed
// document's lookups do (the first of repeated members, values of other
// types, entries that are not objects, escapes, bytes that do not parse),
// with the rows it must give for a spell of two input rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_result_writer.h"
#include "host/csv_layout.h"
#include "host/csv_reader.h"
#include "result_reader.h"

namespace krv::group {
namespace {

// Feeds hand-written responses through ResultReader and CsvResultWriter and compares the CSV text
// with the expected rows byte for byte. Cases supplies pairs of response and rows. The test gives
// them one after another to a single reader, with two input rows that share a spell, and the
// layout turns error positions back into column names. Because the reader is shared, anything it
// kept from one response would show up in the rows of a later one. The test ends by checking that
// directly, along with the rows written when there is no response at all.
struct RowsCase {
  const char* name;
  std::string response;
  // Held as a string with its own length because the last case expects a NUL byte inside a cell.
  // That row is built with an explicit length of 27, as a plain literal would end at the NUL.
  std::string rows;  // for input rows S1,E1 and S1,E2
};

// After the two ids, a row holds four cells of its episode, three of the spell, then the errors.
// An input row without a matching entry in Episodes leaves the episode cells empty but still gets
// the spell's. An error's Index counts from zero: "1" for Diagnosis becomes Diagnosis_2, while "7"
// for Procedure, which has no column in the test's header, stays Procedure[7].
std::vector<RowsCase> Cases() {
  return {
      {"grouped",
       R"({"Success":true,"DominantServiceLine":"SL1","DominantNpoc":"N1","Episodes":[)"
       R"({"Success":true,"DominantServiceLine":"SL1","DominantNpoc":"N1","ServiceLine":["SL1","SL2"]},)"
       R"({"Success":false,"Errors":[{"Field":"Diagnosis","Index":"1","Value":"X99","Message":"is invalid"}]}]})",
       "S1,E1,true,SL1,N1,SL1;SL2,true,SL1,N1,\n"
       "S1,E2,false,,,,true,SL1,N1,\"Diagnosis_2 \"\"X99\"\" is invalid\"\n"},
      {"first of repeated members counts",
       R"({"Success":true,"Success":false,"DominantServiceLine":"A","DominantServiceLine":"B","Episodes":[)"
       R"({"ServiceLine":["X"],"ServiceLine":["Y"],"DominantNpoc":"P","DominantNpoc":"Q"}],"Episodes":[{},{}]})",
       "S1,E1,false,,P,X,true,A,,\n"
       "S1,E2,,,,,true,A,,\n"},
      {"first Episodes not a list: not grouped",
       R"({"Episodes":{},"Episodes":[{"Success":true}],"Success":true})",
       "S1,E1,,,,,,,,not grouped: the plug-in did not accept the request\n"
       "S1,E2,,,,,,,,not grouped: the plug-in did not accept the request\n"},
      {"values of other types",
       R"({"Success":"true","DominantServiceLine":7,"DominantNpoc":null,"Episodes":[)"
       R"({"Success":1,"ServiceLine":"SL1","DominantServiceLine":["SL1"],"Errors":{"Field":"F"}},)"
       R"({"ServiceLine":["A",1,null,{"x":"B"},["C"],"D"],"Errors":"bad"}]})",
       "S1,E1,false,,,,false,,,\n"
       "S1,E2,false,,,A;;;;;D,false,,,\n"},
      {"entries that are not objects",
       R"({"Success":true,"Errors":[3,"x",{"Message":"m","Section":"spell"}],"Episodes":[1,[{"Success":true}]]})",
       "S1,E1,false,,,,true,,,  (spell);   (spell);  m (spell)\n"
       "S1,E2,false,,,,true,,,  (spell);   (spell);  m (spell)\n"},
      {"error texts of other types and an index without a column",
       R"({"Episodes":[{"Errors":[{"Field":"Procedure","Index":"7","Message":"is unknown","Section":"episode"},)"
       R"({"Field":"Age","Index":3,"Value":false,"Message":"is blank","Section":"spell"},)"
       R"({"Field":"Diagnosis","Index":"x1","Message":"m"}]}]})",
       "S1,E1,false,,,,false,,,Procedure[7] is unknown; Age is blank (spell); Diagnosis[x1] m\n"
       "S1,E2,,,,,false,,,\n"},
      {"escapes decoded, in texts and in names",
       R"({"\u0053uccess":true,"Episodes":[{"DominantServiceLine":"S\"L\n1","ServiceLine":["a\u00e9","b,c"]}]})",
       "S1,E1,false,\"S\"\"L\n1\",,\"a\xc3\xa9;b,c\",true,,,\n"
       "S1,E2,,,,,true,,,\n"},
      {"members nested deeper are not the record's",
       R"({"Other":{"Success":true,"Episodes":[{"Success":true}]},"Episodes":[{"Extra":{"Success":true,)"
       R"("Errors":[{"Message":"deep"}]},"Success":true}]})",
       "S1,E1,true,,,,false,,,\n"
       "S1,E2,,,,,false,,,\n"},
      {"a root that is not an object", R"([{"Episodes":[]}])",
       "S1,E1,,,,,,,,not grouped: the plug-in did not accept the request\n"
       "S1,E2,,,,,,,,not grouped: the plug-in did not accept the request\n"},
      {"bytes that do not parse", R"({"Success":true,"Episodes":[{"Success":true}]} x)",
       "S1,E1,,,,,,,,not grouped: the plug-in did not accept the request\n"
       "S1,E2,,,,,,,,not grouped: the plug-in did not accept the request\n"},
      {"the plug-in's answer to a malformed request", "{}",
       "S1,E1,,,,,,,,not grouped: the plug-in did not accept the request\n"
       "S1,E2,,,,,,,,not grouped: the plug-in did not accept the request\n"},
      {"a NUL inside a text is kept", std::string(R"({"Episodes":[{"DominantNpoc":"a\u0000b"}]})"),
       std::string("S1,E1,false,,a\0b,,false,,,\n", 27) + "S1,E2,,,,,false,,,\n"},
  };
}

TEST(CsvResultRowsTest, RowsReadTheResponseAsADocumentWould) {
  // Only the two Diagnosis columns are numbered here, so error texts about Procedure or a
  // non-numeric index must fall back to the bracketed form.
  const std::vector<std::string> header{"SpellId", "Id", "Diagnosis_1", "Diagnosis_2"};
  const host::CsvLayout layout(header, "test.csv", 1);
  std::vector<host::CsvRow> rows(2);
  rows[0].cells = {"S1", "E1", "", ""};
  rows[1].cells = {"S1", "E2", "", ""};
  ResultReader reader;
  for (const RowsCase& c : Cases()) {
    std::string out;
    CsvResultWriter::AppendRows(reader.Read(c.response), rows, layout, &out);
    // The text is compared whole, so a wrong separator, quote or line end fails the case as well
    // as a wrong value.
    EXPECT_EQ(out, c.rows) << c.name;
  }
  // A reader used for one response keeps nothing of it for the next.
  std::string out;
  // This result is dropped on purpose. The response has two episodes with service lines and an
  // error, while the next has one empty episode, so anything left over would fill cells that must
  // be empty.
  reader.Read(Cases()[0].response);
  CsvResultWriter::AppendRows(reader.Read(R"({"Episodes":[{}]})"), rows, layout, &out);
  EXPECT_EQ(out, "S1,E1,false,,,,false,,,\nS1,E2,,,,,false,,,\n");
  out.clear();
  // Without the last argument the writer uses its own refusal text, as the cases above expect;
  // here the given text must take its place.
  CsvResultWriter::AppendRows(reader.NotGrouped(), rows, layout, &out, "not grouped: too long");
  EXPECT_EQ(out, "S1,E1,,,,,,,,not grouped: too long\nS1,E2,,,,,,,,not grouped: too long\n");
}

}  // namespace
}  // namespace krv::group
