% Records each goal the host runs with its argument, in order. Decisions name the time they
% were asked for, so the lag shows in the answers too.
:- dynamic asked/2.
:- dynamic camera/3, begin/1, end/1, step/1, rule_configuration_user/2.
:- dynamic rule_configuration_user/3.
:- dynamic event_setup/2, event_start_speaking/2, event_face/2.
:- multifile setup_answer/1, decision/2.

note(Goal, Argument) :- assertz(asked(Goal, Argument)).

known(camera(N, W, H)) :- camera(N, W, H).
known(end(T)) :- end(T).
known(step(S)) :- step(S).
known(mode(M)) :- rule_configuration_user(s_mode, M).

% The event facts asserted since the last import, oldest first.
pending(F) :-
    member(Name, [event_setup, event_start_speaking, event_face]),
    G =.. [Name, _, _],
    call(G),
    F = G.

init :- findall(F, known(F), Fs), note(init, Fs).
init_main :- note(init_main, []).
setup_events(L) :- note(setup_events, []), ( setup_answer(L) -> true ; L = [(key, value)] ).
import_step :-
    findall(F, pending(F), Fs),
    note(import_step, Fs),
    retractall(event_setup(_, _)),
    retractall(event_start_speaking(_, _)),
    retractall(event_face(_, _)).
real_time_generate(T) :- note(real_time_generate, T).
main_step(T, L) :- note(main_step, T), answer(T, L).
realtime_step(T, L) :- note(realtime_step, T), answer(T, L).

% A decision file may say what to answer (none: the goal fails); otherwise camera 1, with the
% time asked for.
answer(T, L) :- decision(T, D), !, D \== none, L = D.
answer(T, [('Camera', 1), ('Asked', T)]).

rule_configuration(c_const, 1, 0.25).

asked_list(L) :- findall((G, A), asked(G, A), L).
