#include "text_to_html.h"

void TTextToHTML::Convert()
{
    m_html = TextToEncode;
}
