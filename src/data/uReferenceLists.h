#pragma once

#include "data/uDivision.h"
#include "data/uKeyedList.h"
#include "data/uNamedRecord.h"
#include "data/uPerson.h"

// The reference lists, keyed by the record ID as decimal text. They live for the whole run and are used on the
// main thread only; nothing else keeps a pointer to a listed record (messages and cards work on copies).
extern TKeyedList<TPerson> PersonList;
extern TKeyedList<TCompany> CompanyList;
extern TKeyedList<TDivision> DivisionList;
extern TKeyedList<TPost> PostList;
extern TKeyedList<TGroup> GroupList;

// Frees the records of the small lists (and of PersonList when withPersons) and empties them.
void ClearReferenceLists(bool withPersons);
