% Records each goal the host runs with its argument, and, at init, what the host has
% asserted so far.
:- dynamic asked/2.
:- dynamic camera/3, begin/1, end/1, step/1, rule_configuration_user/2.
:- dynamic event_start_speaking/2.

note(Goal, Argument) :- assertz(asked(Goal, Argument)).

known(camera(N, W, H)) :- camera(N, W, H).
known(begin(T)) :- begin(T).
known(end(T)) :- end(T).
known(step(S)) :- step(S).
known(event_start_speaking(T, P)) :- event_start_speaking(T, P).
known(mode(M)) :- rule_configuration_user(s_mode, M).

init :- findall(F, known(F), Fs), note(init, Fs).
init_main :- note(init_main, []).
setup_events([(key, value), ('Ratio', 1.5)]) :- note(setup_events, []).
import_step :-
    findall(T-P, event_start_speaking(T, P), Events),
    note(import_step, Events),
    retractall(event_start_speaking(_, _)).
real_time_generate(T) :- note(real_time_generate, T).
main_step(T, [('Camera', 1), ('Time', T)]) :- note(main_step, T).
% Fails before 40: no decision.
realtime_step(T, [('Camera', 2)]) :- note(realtime_step, T), T >= 40.

asked_list(L) :- findall((G, A), asked(G, A), L).
