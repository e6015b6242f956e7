/*
 * Copies each name-id row into the toolkit's pair form and registers the whole table as sorted.
 */
#include "app/NameTables.h"

#include <vector>

void RegisterNamedIds(SOUI::SApplication& app) {
  std::vector<SOUI::SNamedID> rows;
  rows.reserve(kNamedIdCount);
  for (const NamedIdRow& row : NamedIdTable) rows.push_back({row.name, row.id});
  app.InitXmlNamedID(rows.data(), kNamedIdCount, true);
}
