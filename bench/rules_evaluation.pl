% Edit quality of the default configuration, run by hand:
%
%   tools/make-rule-bench-meeting --minutes 5 > /tmp/meeting5.pl
%   swipl -q bench/rules_evaluation.pl -- /tmp/meeting5.pl
%
% Decides the whole meeting offline (run) and prints the shot statistics
% (evaluation_est) and the hit rates (evaluation_tech).

:- initialization(main, main).

evaluation_dir(Dir) :-
    source_file(evaluation_dir(_), File),
    file_directory_name(File, BenchDir),
    file_directory_name(BenchDir, Dir).

main([File]) :-
    evaluation_dir(Dir),
    atom_concat(Dir, '/rules/montavo.pl', Rules),
    atom_concat(Dir, '/rules/default-config.pl', Config),
    consult(Rules),
    consult(Config),
    setup_call_cleanup(open(File, read, In), assert_terms(In), close(In)),
    with_output_to(string(_), ( init, run )),
    aggregate_all(count, decision(_, _), Decisions),
    format("decisions ~D~n", [Decisions]),
    evaluation_est,
    evaluation_tech.
assert_terms(In) :-
    read_term(In, Term, []),
    ( Term == end_of_file -> true ; assertz(Term), assert_terms(In) ).
