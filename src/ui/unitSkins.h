#pragma once

#include <QString>
#include <QStringList>

namespace wardlark
{

// The skin engine of the desktop interface: a skin is a Qt style. "Neutral (internal)" is the
// style the application started with; the others are the styles this Qt offers. Switching
// skinning off draws with the start-up style whatever skin is chosen.
//
// Thread safety: main thread only (it changes the application's style).
namespace skins
{
inline constexpr const char* kNeutralSkin = "Neutral (internal)";

// "Neutral (internal)" first, then the installed Qt styles.
QStringList SkinNames();
// The skin chosen last (kNeutralSkin before any choice) and whether skinning is on.
QString CurrentSkin();
bool SkinsEnabled();
// Chooses the skin and applies it when skinning is on; an unknown name draws as the neutral
// skin.
void ApplySkin(const QString& name);
void SetSkinsEnabled(bool enabled);
} // namespace skins

// The icon sets offered in the preferences. The program ships one set of pictures, which every
// name shows; the name is kept in the settings.
QStringList IconSetNames();

} // namespace wardlark
