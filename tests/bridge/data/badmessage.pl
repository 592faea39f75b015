% A message whose translation raises: message_to_string/2 then gives no text.
:- multifile prolog:message//1.
prolog:message(boom) --> { throw(inner) }.
