% Writes the way the rule base does: progress texts and export lines to user_output.
talk :-
    write('importing... done.'), nl,
    format(user_output, "event_output(0, [(camera, 1)]).~n", []),
    flush_output, flush_output(user_output).
