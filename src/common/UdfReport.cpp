// The command line's report of the user-defined fields on one FAP.

#include <algorithm>

#include "common/AradAclCommonData.h"
#include "runtime/Posix.h"
#include "trace/Trace.h"
#include "vorn/TcamDbInfo.h"
#include "vorn/Udf.h"

namespace Hardware::Vorn::AradAcl {

// Builds a text report of the user-defined fields on one FAP and writes it to a socket. showUdf
// makes one filter from the FAP's database status and hands it to each section builder, which
// collects the rows that pass and has them sorted under a heading. Without a database status no
// row passes, and a builder given a null object adds none, so the headings then stand alone. The
// counters and instructions appear in the detailed report only.
TRACE_FACILITY("VornAcl");

using namespace AradTcam;

namespace {

using Rows = std::vector<std::string>;
using IsActive = std::function<bool(const PmfCe&)>;

std::string separator() { return "\n" + std::string(74, '=') + "\n"; }

std::string section(const std::string& heading, Rows rows) {
  // Sorting the formatted rows keeps the report the same whatever order the collections are walked
  // in.
  std::sort(rows.begin(), rows.end());
  std::string text = separator() + heading;
  for (const std::string& row : rows) text += row;
  return text;
}

std::string engineSection(const UdfConfigDir* config, const IsActive& isActive) {
  constexpr auto columns = "%-16s\t%-16s\t%-6s\n";
  Rows rows;
  if (config) {
    for (const auto& [ce, udf] : config->udf()) {
      if (!isActive(ce)) continue;
      rows.push_back(Mox::format(columns, ce.db, ce.qualifier, udf->free() ? "Yes" : "No"));
    }
  }
  return section(Mox::format(columns, "Database", "Qualifier", "Free?"), rows);
}

std::string counterSection(const UdfStatusDir* status, const IsActive& isActive) {
  Rows rows;
  if (status) {
    for (const auto& [key, udf] : status->udfStatus()) {
      // The engine to test is put together from the key's database and the entry's qualifier. The
      // row leaves the database out, so one qualifier used in two databases gives two rows that
      // differ at most in the counter.
      if (!isActive({key.db, udf->qualifier()})) continue;
      rows.push_back(Mox::format("%-16s\t%-6d\n", udf->qualifier(), udf->counter()));
    }
  }
  return section("UDF counter:\n", rows);
}

std::string instructionSections(const PmfInstructionConfig* config, const IsActive& isActive) {
  constexpr auto engineColumns = "%-16s\t%-16s\n";
  constexpr auto valueColumns = "%-33s\t%-6s\t%-6s\t%-6s\n";
  Rows fapsets, engines, values;
  if (config) {
    for (const auto& [name, instruction] : config->instruction()) {
      const PmfCe& ce = instruction->ce();
      if (!isActive(ce)) continue;
      const PmfInstructionValue& value = instruction->value();
      // The first two characters of the mask's text are cut off. The text must have at least that
      // many, as substr throws when it starts past the end.
      const std::string hexDigits = instruction->fapmask().stringValue().substr(2);
      fapsets.push_back(Mox::format("%-29s\t%-16s\n", name, hexDigits));
      engines.push_back(Mox::format(engineColumns, ce.db, ce.qualifier));
      // The offset is shown as a signed byte: a stored 255 becomes -1.
      values.push_back(Mox::format(valueColumns, name, Mox::number(value.header),
                                   static_cast<S8>(value.offset), value.length));
    }
  }
  const std::string engineHeader = Mox::format(engineColumns, "Database", "Qualifier");
  const std::string valueHeader = Mox::format(valueColumns, "Name", "Header", "Offset", "Length");
  return section("PMF instruction fapset:\n", fapsets) +
         section("PMF instruction:\n" + engineHeader, engines) +
         section("PMF instruction value:\n" + valueHeader, values);
}

}  // namespace

bool AradAclCommonData::isActiveUdf(const PmfCe& ce,
                                    const Mox::Ptr<const TcamDbStatusDir>& dbStatus) const {
  // The database must be present on this FAP and the qualifier's name must contain "udf" in lower
  // case. The null test comes first, as showUdf passes on a status that may be null.
  return dbStatus && dbStatus->dbInfo(ce.db) &&
         stringValue(ce.qualifier).find("udf") != std::string::npos;
}

void AradAclCommonData::showUdf(U32 socket, FapId fapId, bool detail) const {
  const auto dbStatus = getTcamDbStatus(fapId);
  TRACE(5, " detail: ", detail, " PMF profile : ", dbStatus ? dbStatus->pmfProfile() : "");
  const IsActive isActive = [&](const PmfCe& ce) { return isActiveUdf(ce, dbStatus); };

  std::string report = engineSection(udfConfig().ptr(), isActive);
  if (detail) {
    report += counterSection(udfStatus().ptr(), isActive);
    report += instructionSections(pmfInstructionConfig().ptr(), isActive);
  }
  Runtime::writeAll(static_cast<int>(socket), report + separator());
}

}  // namespace Hardware::Vorn::AradAcl
