#pragma once

class TLangList;

// Adds the built-in rows to the table, in their fixed order.
void LoadUpgradeLang(TLangList &table);

// How many rows the table had before the rows webup itself appended.
constexpr int kBuiltInLangRows = 25;
