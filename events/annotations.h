#pragma once
// Importers of the two annotation formats that Load hands over by root element: speech
// transcriptions (root "Trans") and multi-track annotations (root "annotation"). They add
// event types and events (times in milliseconds), never sources, and leave TimeInFrames alone.

#include <libxml/tree.h>

class TImpExp;

// Episode/Section/Turn/Sync: each Sync followed by text gives "Start speaking" (or "Stop
// speaking" for an empty utterance, ".." or "GAP(OTHER)") with Person "A" + chan.
void ImportTranscription(TImpExp& container, const xmlNode* root);
// body/track/el: each el with index, start and end gives an event of the track's type with
// its attributes and "Length". A bad index or time throws EConvertError; events inserted
// before stay.
void ImportAnnotation(TImpExp& container, const xmlNode* root);
