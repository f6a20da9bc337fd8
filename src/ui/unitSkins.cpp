/*
 * Applies the chosen skin as the application-wide Qt style. The choice and the enabled flag live
 * in one static state, created on first use. Each setter updates that state and calls ApplyStyle.
 * ApplyStyle uses the installed style named by the skin when skinning is on, and the start-up
 * style otherwise.
 */
#include "ui/unitSkins.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace wardlark
{

namespace
{

struct TSkinState
{
    QString skin = QString::fromLatin1(skins::kNeutralSkin);
    bool enabled = true;
    QString startStyle; // the style the application had before the first change
    QString applied;    // the style name set last
};

TSkinState& State()
{
    static TSkinState state;
    return state;
}

void ApplyStyle()
{
    TSkinState& state = State();
    // The start style is recorded once, before any style is set, so turning skins off or choosing
    // an unknown skin can return to it.
    if (state.startStyle.isEmpty() && QApplication::style() != nullptr)
        state.startStyle = QApplication::style()->name();
    QString wanted = state.startStyle;
    // The skin must name an installed style, compared ignoring case; kNeutralSkin and unknown
    // names fall through to the start style.
    if (state.enabled && QStyleFactory::keys().contains(state.skin, Qt::CaseInsensitive))
        wanted = state.skin;
    if (wanted.isEmpty() || wanted.compare(state.applied, Qt::CaseInsensitive) == 0)
        return;
    if (state.applied.isEmpty() && wanted.compare(state.startStyle, Qt::CaseInsensitive) == 0)
        return; // nothing was changed yet
    // applied changes only when the style was created, so a failed create is tried again on the
    // next call.
    if (QStyle* style = QStyleFactory::create(wanted))
    {
        QApplication::setStyle(style);
        state.applied = wanted;
    }
}

} // namespace

namespace skins
{

QStringList SkinNames()
{
    QStringList names{QString::fromLatin1(kNeutralSkin)};
    names << QStyleFactory::keys();
    return names;
}

QString CurrentSkin()
{
    return State().skin;
}

bool SkinsEnabled()
{
    return State().enabled;
}

void ApplySkin(const QString& name)
{
    State().skin = name.isEmpty() ? QString::fromLatin1(kNeutralSkin) : name;
    ApplyStyle();
}

void SetSkinsEnabled(bool enabled)
{
    State().enabled = enabled;
    ApplyStyle();
}

} // namespace skins

QStringList IconSetNames()
{
    return {QStringLiteral("Aero"), QStringLiteral("Modern"), QStringLiteral("Plastic XP"),
            QStringLiteral("Realistic")};
}

} // namespace wardlark
