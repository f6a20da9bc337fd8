/*
 * Gives a stat item three text fields, Caption, Value and Hint, on top of the named-object base,
 * plus a list that creates, finds and adds such items. Clearing, copying, sizing, saving and
 * loading each handle the base part first and then the field table. The stream therefore holds the
 * base data followed by the fields in table order, and StreamSize must agree with what
 * SaveToStream writes.
 */
#include "reports/unitStatItem.h"

#include "config/unitRecordFields.h"

namespace wardlark
{

namespace
{

// The stream order after ID and Name.
// clang-format off
constexpr TRecordFields kFields{
    fields::Text(&TStatItem::Caption),
    fields::Text(&TStatItem::Value),
    fields::Text(&TStatItem::Hint),
};
// clang-format on

} // namespace

void TStatItem::Clear()
{
    TNamedObject::Clear();
    kFields.Reset(*this);
}

void TStatItem::Assign(const TNamedObject& other)
{
    TNamedObject::Assign(other);
    // When the source is not a TStatItem, only the base part is copied, and this item's own
    // Caption, Value and Hint stay as they were.
    if (const auto* item = dynamic_cast<const TStatItem*>(&other))
        kFields.Copy(*this, *item);
}

int64_t TStatItem::StreamSize() const
{
    return TNamedObject::StreamSize() + kFields.Size(*this);
}

void TStatItem::SaveToStream(TStream& stream) const
{
    TNamedObject::SaveToStream(stream);
    kFields.Write(stream, *this);
}

void TStatItem::LoadFromStream(TStream& stream)
{
    TNamedObject::LoadFromStream(stream);
    kFields.Read(stream, *this);
}

TStatItem* TStatItemList::Item(int index) const
{
    // dynamic_cast gives null when the stored object is not a TStatItem, so callers must check the
    // result.
    return dynamic_cast<TStatItem*>(TNamedObjectList::Item(index));
}

TStatItem* TStatItemList::FindItem(const std::string& name) const
{
    return dynamic_cast<TStatItem*>(FindByName(name));
}

TStatItem* TStatItemList::AddItem(const std::string& name, const std::string& caption, const std::string& value,
                                  const std::string& hint)
{
    auto item = std::make_unique<TStatItem>();
    item->Name = name;
    item->Caption = caption;
    item->Value = value;
    item->Hint = hint;
    return dynamic_cast<TStatItem*>(Add(std::move(item)));
}

std::unique_ptr<TNamedObject> TStatItemList::CreateItem() const
{
    // The list calls this to get a fresh object. It must be a TStatItem, or the casts in Item and
    // FindItem would give null.
    return std::make_unique<TStatItem>();
}

} // namespace wardlark
