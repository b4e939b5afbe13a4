/*
 * Fills Params and EditParams with two NewEventParams calls for one class.
 */
#include "settings/uItemParam.h"

TItemParam::TItemParam(TEventParamsClass paramsClass, int gIndex, TParamFrame frame)
    : Params(NewEventParams(paramsClass)), EditParams(NewEventParams(paramsClass)), GIndex(gIndex), Frame(frame) {}
