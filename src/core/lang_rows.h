#pragma once

class TLangList;

// Adds the built-in rows to the table, in their fixed order.
void LoadUpgradeLang(TLangList &table);
