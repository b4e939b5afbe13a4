/*
 * Defines the five reference lists; ClearReferenceLists empties all but PersonList, which it
 * empties only when withPersons is set.
 */
#include "data/uReferenceLists.h"

TKeyedList<TPerson> PersonList;
TKeyedList<TCompany> CompanyList;
TKeyedList<TDivision> DivisionList;
TKeyedList<TPost> PostList;
TKeyedList<TGroup> GroupList;

void ClearReferenceLists(bool withPersons) {
    if (withPersons) {
        PersonList.Clear();
    }
    DivisionList.Clear();
    CompanyList.Clear();
    PostList.Clear();
    GroupList.Clear();
}
