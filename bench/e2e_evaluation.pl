% Edit quality of the decisions that montavo-cli decide made for a recording, run by hand
% (bench/e2e_evaluation does the set-up):
%
%   swipl -q bench/e2e_evaluation.pl -- RECORDING EVENTS DECISIONS
%
% RECORDING holds the host's facts about the recording (camera/3, begin/1, end/1, step/1),
% EVENTS the event facts (montavo-cli facts), DECISIONS the result list oldest first
% (montavo-cli decide). Prints the shot statistics (evaluation_est) and the hit rates
% (evaluation_tech) of those decisions, with the rule base's model made in Half RT.

:- initialization(main, main).

evaluation_dir(Dir) :-
    source_file(evaluation_dir(_), File),
    file_directory_name(File, BenchDir),
    file_directory_name(BenchDir, Dir).

main([Recording, Events, Decisions]) :-
    evaluation_dir(Dir),
    atom_concat(Dir, '/rules/montavo.pl', Rules),
    atom_concat(Dir, '/rules/default-config.pl', Config),
    consult(Rules),
    consult(Config),
    assertz(rule_configuration_user(s_mode, half_realtime)),
    read_file(Recording, assertz),
    read_file(Events, assertz),
    with_output_to(string(_), init),
    retractall(decision(_, _)),
    read_file(Decisions, assert_decision),
    aggregate_all(count, decision(_, _), Count),
    format("decisions ~D~n", [Count]),
    evaluation_est,
    evaluation_tech.

assert_decision(event_output(T, Pairs)) :-
    memberchk((camera, C), Pairs),
    assertz(decision(T, C)).

read_file(File, Action) :-
    setup_call_cleanup(open(File, read, In), read_terms(In, Action), close(In)).
read_terms(In, Action) :-
    read_term(In, Term, []),
    ( Term == end_of_file -> true ; call(Action, Term), read_terms(In, Action) ).
