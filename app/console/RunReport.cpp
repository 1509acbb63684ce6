// The JSON report of a start.
#include "app/console/RunReport.h"

#include <cstdio>
#include <vector>

#include "app/ErrorReport.h"
#include "app/console/FailureCauses.h"
#include "app/console/JsonText.h"
#include "app/console/ShownText.h"
#include "conversion/FailureNotes.h"
#include "conversion/RunAccount.h"
#include "platform/InOutError.h"

namespace o2t {

namespace {

// Writes the facts of a run as JSON by joining strings. HeadMembers and BaseMembers give lists of
// members without commas, and JsonObject adds the braces, commas and indents. RunReportJson puts
// one base straight into the top object, while ManyBasesReportJson makes an object of each base
// within an array; both use BaseMembers, so a base has the same members in either report. No step
// parses the result, so text from outside must pass through JsonString or JsonNameMembers to be
// escaped.
std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string TableJson(const RunAccount::Table& table) {
  std::string json = "{" + JsonNameMembers("name", table.name);
  json += ", \"layout\": " + JsonString(LayoutKey(table.layout));
  json += ", \"rows\": " + Number(static_cast<std::uint64_t>(table.rows));
  json += ", \"columns_before\": " + Number(static_cast<std::uint64_t>(table.columnsBefore));
  json += ", \"columns_after\": " + Number(static_cast<std::uint64_t>(table.columnsAfter));
  json += ", \"bytes_before\": " + Number(table.bytesBefore);
  json += ", \"bytes_after\": " + Number(table.bytesAfter);
  // A digest that was not taken is an empty string here and null in the report, so a reader cannot
  // take it for a value.
  const auto digest = [](const std::string& hex) {
    return hex.empty() ? std::string("null") : JsonString(hex);
  };
  json += ", \"sha256_before\": " + digest(table.sha256Before);
  json += ", \"sha256_after\": " + digest(table.sha256After);
  json +=
      std::string(", \"replaced_by_template\": ") + (ReplacedByTemplate(table) ? "true" : "false");
  json += ", \"dropped_columns\": [";
  for (std::size_t i = 0; i < table.dropped.size(); ++i) {
    const DroppedColumn& column = table.dropped[i];
    json += std::string(i == 0 ? "" : ", ") +
            "{\"index\": " + Number(static_cast<std::uint64_t>(column.index)) +
            ", \"number\": " + Number(static_cast<std::uint64_t>(column.index) + 1) + ", " +
            "\"header\": " + JsonString(ShownName(column.header)) +
            ", \"lost_values\": " + Number(column.lost) + "}";
  }
  return json + "]}";
}

// The file and the step of a note "DBF/Etalon.dat: замена таблицы": the
// step is what follows the last ": ".
std::string ErrorJson(const std::exception_ptr& error) {
  // `error` must not be null, since rethrowing a null pointer is undefined; BaseMembers tests it
  // before the call.
  try {
    std::rethrow_exception(error);
  } catch (const EInOutError& failure) {
    std::string json = "{\"code\": " + Number(failure.Code()) +
                       ", \"message\": " + JsonString(ErrorReportText(failure));
    const std::string& note = failure.Detail();
    const std::size_t split = note.rfind(": ");
    // Makes one member with its leading comma, null when the part is absent. The note may hold
    // bytes of a file name, so it is made valid UTF-8 before it is escaped. `value` may view a
    // temporary string, which lives until the call is over; the result is a copy.
    const auto member = [](const char* key, std::string_view value, bool present) {
      return std::string(", \"") + key +
             "\": " + (present ? JsonString(Utf8WithReplacement(value)) : std::string("null"));
    };
    // Without a ": " in the note, substr(0, npos) is the whole note, but `present` is false and
    // null is written. The text still appears under "note".
    json += member("file", note.substr(0, split), split != std::string::npos);
    // The test for npos keeps split + 2 from wrapping round to 1, which would cut the note in the
    // wrong place.
    json += member("step", split == std::string::npos ? "" : note.substr(split + 2),
                   split != std::string::npos);
    json += member("note", note, !note.empty());
    json += ", \"cause\": " + JsonString(CauseLine(failure));
    return json + "}";
  } catch (const std::exception& other) {
    // The same members as above, null where there is nothing to tell, so a reader finds one shape
    // for both kinds of error.
    return "{\"code\": null, \"message\": " + JsonString(ErrorReportText(other)) +
           ", \"file\": null, \"step\": null, \"note\": null, \"cause\": null}";
  }
}

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Drops the fraction of a second. floor rounds towards the past, also before 1970, so the time
  // of day below is never negative.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  // What is left after whole days, 0 to 86399 seconds. 90061 seconds after the epoch is day 1 and
  // 3661 seconds: 1970-01-02T01:01:01Z.
  const hh_mm_ss<std::chrono::seconds> time{seconds - days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return text;
}

// The members that open every report: its format, the program, the run.
std::vector<std::string> HeadMembers(std::string_view version, bool dryRun) {
  return {"\"report_format\": 1", "\"program\": \"orvesk2talvero\"",
          "\"version\": " + JsonString(version),
          "\"dry_run\": " + std::string(dryRun ? "true" : "false")};
}

// An object of `members`, each on a line that begins with `indent`; its
// braces two spaces to the left.
std::string JsonObject(const std::vector<std::string>& members, const std::string& indent) {
  // `indent` needs at least two characters, because substr(2) throws on a shorter one. The opening
  // brace gets no indent, as the caller has already placed it; the closing brace gets two spaces
  // less than the members.
  std::string json = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::string member = members[i];
    // A member of several lines (the tables) moves in with the object.
    for (std::size_t at = member.find('\n'); at != std::string::npos;
         at = member.find('\n', at + 1)) {
      member.insert(at + 1, indent.substr(2));
    }
    json += indent + member + (i + 1 < members.size() ? ",\n" : "\n");
  }
  return json + indent.substr(2) + "}";
}

// What the report tells of one base, from its path on.
std::vector<std::string> BaseMembers(const RunReportFacts& facts) {
  const RunAccount empty;
  // A base without an account is reported from an empty one: its lists are empty and its sizes
  // null or 0, but no member is missing.
  const RunAccount& account = facts.account != nullptr ? *facts.account : empty;
  std::vector<std::string> members;
  const auto line = [&members](const std::string& member) { members.push_back(member); };
  line(JsonNameMembers("base", facts.base));
  line("\"started\": " + JsonString(IsoUtc(facts.started)));
  line("\"ended\": " + JsonString(IsoUtc(facts.ended)));
  line("\"outcome\": " + JsonString(facts.outcome));
  // Written with std::to_string and not Number, which would turn a negative int into a huge
  // unsigned value.
  line("\"exit_code\": " + std::to_string(facts.exitCode));

  std::string legacy = "\"legacy\": {\"renamed\": [";
  for (std::size_t i = 0; i < account.renamed.size(); ++i) {
    legacy += std::string(i == 0 ? "" : ", ") + "{" +
              JsonNameMembers("from", account.renamed[i].from) + ", " +
              JsonNameMembers("to", account.renamed[i].to) + "}";
  }
  legacy += "], \"removed\": [";
  for (std::size_t i = 0; i < account.removed.size(); ++i) {
    legacy += std::string(i == 0 ? "" : ", ") + "{" +
              JsonNameMembers("name", account.removed[i].name) +
              ", \"rows\": " + Number(account.removed[i].rows) + "}";
  }
  line(legacy + "]}");

  line("\"digest_algorithm\": \"sha256\"");
  std::string tables = "\"tables\": [";
  // Each table takes a line of its own, four spaces in, and the closing bracket goes on a line two
  // spaces in. Without tables the array is "[]" on one line.
  for (std::size_t i = 0; i < account.tables.size(); ++i) {
    tables += std::string(i == 0 ? "\n    " : ",\n    ") + TableJson(account.tables[i]);
  }
  line(tables + (account.tables.empty() ? "]" : "\n  ]"));

  if (account.backup) {
    line("\"backup\": {\"present\": true, \"files\": " + Number(account.backup->files) +
         ", \"bytes\": " + Number(account.backup->bytes) + "}");
  } else {
    line("\"backup\": {\"present\": false, \"files\": 0, \"bytes\": 0}");
  }

  std::string templateJson = "\"template\": {" + JsonNameMembers("path", facts.templatePath);
  templateJson += ", \"bytes\": " +
                  (account.templateBytes ? Number(*account.templateBytes) : std::string("null"));
  // A templateCopy of kOk is not enough to claim a copy: the outcome must also be "converted" and
  // the size of the template known. So "copied" can be false while "copy_error" is null.
  const bool copied =
      facts.outcome == "converted" && account.templateBytes && facts.templateCopy == kOk;
  templateJson += std::string(", \"copied\": ") + (copied ? "true" : "false");
  templateJson += ", \"copy_error\": " +
                  (facts.templateCopy == kOk
                       ? std::string("null")
                       : "{\"code\": " + Number(facts.templateCopy) + ", \"message\": " +
                             JsonString(ErrorReportText(EInOutError(facts.templateCopy))) + "}");
  line(templateJson + "}");

  line("\"error\": " + (facts.error ? ErrorJson(facts.error) : std::string("null")));
  return members;
}

std::string RunReportJson(const RunReportFacts& facts) {
  std::vector<std::string> members = HeadMembers(facts.version, facts.dryRun);
  // The list returned by BaseMembers lives as long as the loop, and its strings are moved, not
  // copied, behind the head members.
  for (std::string& member : BaseMembers(facts)) members.push_back(std::move(member));
  return JsonObject(members, "  ") + "\n";
}

std::string ManyBasesReportJson(const ManyBasesReportFacts& facts) {
  std::vector<std::string> members = HeadMembers(facts.version, facts.dryRun);
  members.push_back("\"started\": " + JsonString(IsoUtc(facts.started)));
  members.push_back("\"ended\": " + JsonString(IsoUtc(facts.ended)));
  members.push_back("\"exit_code\": " + std::to_string(facts.exitCode));
  std::string bases = "\"bases\": [";
  for (std::size_t i = 0; i < facts.bases.size(); ++i) {
    // The six spaces put the members of a base at six and its closing brace at four, in line with
    // the opening brace placed here. The outer JsonObject then shifts nothing, as its own indent
    // is two.
    bases += (i == 0 ? "\n    " : ",\n    ") + JsonObject(BaseMembers(facts.bases[i]), "      ");
  }
  members.push_back(bases + (facts.bases.empty() ? "]" : "\n  ]"));
  return JsonObject(members, "  ") + "\n";
}

}  // namespace o2t
