// One directory named twice, a base inside another, two bases of one name.
#include "app/console/BaseSet.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "app/console/ConsoleProgram.h"
#include "app/console/ReportPath.h"
#include "conversion/TemplateCopy.h"
#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"

namespace o2t {

namespace {

// Directories above a base worth looking at: deeper trees are no bases.
constexpr int kMostLevels = 64;

// What the checks know of one base.
struct BaseFacts {
  // Points at the caller's string, not at a copy: the facts must not outlive the list of bases
  // they were made from.
  const std::string* given = nullptr;
  std::vector<std::string> spelled;       // PathComponents of the base
  FileIdentity identity;                  // of the base directory
  std::vector<FileIdentity> above;        // the base and every directory above it
  std::vector<FileIdentity> changedDirs;  // its DBF and BackUp, where they are
  // Holds DBF and BackUp both, whether they exist or not, while changedDirs holds just those the
  // system identified; the two lists do not match by index.
  std::vector<std::vector<std::string>> changedSpelled;
};

// A path that cannot be opened and one whose identity the system does not know give the same empty
// answer.
std::optional<FileIdentity> IdentityOf(FileSystem& system, const std::string& path) {
  FileIdentity identity;
  if (system.IdentifyFile(path, identity) != kOk || !identity.known) return std::nullopt;
  return identity;
}

// Collects all that the comparisons need, so that CheckBaseSet asks the system about each base
// once and not once per pair.
BaseFacts FactsOf(FileSystem& system, const std::string& base) {
  const std::string separator(system.Separator());
  // The separator at the end is needed because "DBF", "BackUp" and ".." are appended to this
  // string directly.
  const std::string directory =
      base.ends_with(separator) || base.ends_with('/') ? base : base + separator;
  BaseFacts facts;
  facts.given = &base;
  facts.spelled = PathComponents(system, directory);
  if (const auto identity = IdentityOf(system, directory)) facts.identity = *identity;
  // The directories above, as the system finds them: ".." of a directory
  // reached through a link is the parent of where the link leads.
  std::string path = directory;
  // The path grows by one ".." a round: "/srv/a/", "/srv/a/../", "/srv/a/../../". The first round
  // adds the base itself, so a base that is the very DBF of another one is found too.
  for (int level = 0; level < kMostLevels; ++level) {
    const auto identity = IdentityOf(system, path);
    if (!identity) break;
    // At the root ".." leads back to the root, so an identity seen before marks the top.
    if (std::find(facts.above.begin(), facts.above.end(), *identity) != facts.above.end()) break;
    facts.above.push_back(*identity);
    path += ".." + separator;
  }
  for (const char* name : {"DBF", "BackUp"}) {
    if (const auto identity = IdentityOf(system, directory + name)) {
      facts.changedDirs.push_back(*identity);
    }
    // Kept even when the directory was identified, as InsideChanged compares the spellings as
    // well.
    facts.changedSpelled.push_back(PathComponents(system, directory + name));
  }
  return facts;
}

// Two known identities settle the question alone, whatever the spellings; the spellings count only
// when at least one identity is missing.
bool SameBase(const BaseFacts& one, const BaseFacts& other) {
  if (one.identity.known && other.identity.known) return one.identity == other.identity;
  return one.spelled == other.spelled;
}

// Whether `inner` lies in the DBF or BackUp of `outer`.
bool InsideChanged(const BaseFacts& inner, const BaseFacts& outer) {
  for (const FileIdentity& changed : outer.changedDirs) {
    if (std::find(inner.above.begin(), inner.above.end(), changed) != inner.above.end()) {
      return true;
    }
  }
  // The spellings can only add a refusal: they are tried when no identity matched.
  return std::any_of(outer.changedSpelled.begin(), outer.changedSpelled.end(),
                     [&](const auto& spelled) { return PathWithin(inner.spelled, spelled); });
}

// Returns the exit code so that a check can end with one return statement.
int Refuse(const ConsoleEnvironment& env, const std::string& problem) {
  env.err << env.programName << ": " << problem << ". Ничего не изменено.\n";
  env.err.flush();
  return kExitUsage;
}

}  // namespace

// Works on the full path, so that a relative spelling gets a name too. "/srv/Base/" loses its last
// "/", the search from the end stops at the "/" before "Base", and base() of that reverse iterator
// points just behind it, at "B". The root "/" has an empty name.
std::string BaseDirectoryName(FileSystem& system, const std::string& base) {
  std::string full = FullPathOf(system, base);
  const bool windows = system.Separator() == "\\";
  // Outside Windows a backslash is an ordinary character of a file name and must not cut it.
  const auto isSeparator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  while (full.size() > 1 && isSeparator(full.back())) full.pop_back();
  const auto cut = std::find_if(full.rbegin(), full.rend(), isSeparator);
  return std::string(cut.base(), full.end());
}

// Gathers the facts of all bases first, then compares them in pairs and stops at the first
// problem. With a single base there is no pair and the answer is 0.
int CheckBaseSet(FileSystem& system, const std::vector<std::string>& bases, bool sameNamesClash,
                 const ConsoleEnvironment& env) {
  std::vector<BaseFacts> facts;
  facts.reserve(bases.size());
  for (const std::string& base : bases) facts.push_back(FactsOf(system, base));
  const bool windows = system.Separator() == "\\";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    // Both orders of a pair are visited, because lying inside another base has a direction; the
    // checks that have none run only for i < j.
    for (std::size_t j = 0; j < facts.size(); ++j) {
      if (i == j) continue;
      const std::string one = "\"" + *facts[i].given + "\"";
      const std::string other = "\"" + *facts[j].given + "\"";
      if (i < j && SameBase(facts[i], facts[j])) {
        return Refuse(env,
                      "база указана дважды: " + one + " и " + other + " - один и тот же каталог");
      }
      if (InsideChanged(facts[i], facts[j])) {
        return Refuse(env, "база " + one + " лежит в DBF или BackUp базы " + other +
                               ", которые её конвертация меняет и удаляет");
      }
      if (!sameNamesClash || i > j) continue;
      std::string name = BaseDirectoryName(system, bases[i]);
      std::string otherName = BaseDirectoryName(system, bases[j]);
      // Windows opens "Base" and "BASE" as one directory, so the copies would meet there.
      if (windows) {
        name = FoldLetterCase(name);
        otherName = FoldLetterCase(otherName);
      }
      if (name == otherName) {
        return Refuse(env, "у баз " + one + " и " + other + " одно имя каталога \"" +
                               BaseDirectoryName(system, bases[i]) +
                               "\": их копии --keep-original легли бы в один каталог");
      }
    }
  }
  return 0;
}

}  // namespace o2t
